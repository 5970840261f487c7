// The metal shaded once per sample from what the attribute pass kept of
// the surface that sample shows; samples without metal are left alone.
// With MIRROR defined, the mirror image's samples instead, premultiplied
// and fading with depth below the floor.
layout(binding = 3) uniform sampler2DMS metal_points;
layout(binding = 4) uniform sampler2DMS metal_normals;

layout(location = 0) out vec4 out_color;

void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    vec4 point = texelFetch(metal_points, at, gl_SampleID);
    if (point.w < 0.5) discard;
    uint code = uint(point.w) - 1u;
#ifdef MIRROR
    if (code < 1024u) discard;
#else
    if (code >= 1024u) discard;
#endif
    vec3 n = texelFetch(metal_normals, at, gl_SampleID).xyz;
    vec4 c = finish(shade_metal(point.xyz, n, (code & 16u) != 0u, code & 15u), (code >> 5) & 31u);
#ifdef MIRROR
    float below = max(shadow.ground - point.z, 0.0);
    float k = look.reflection.x * exp(-below / max(0.25 * shadow.radius, 0.1));
    out_color = vec4(c.rgb * k, k);
#else
    out_color = c;
#endif
}
