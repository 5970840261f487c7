// The metal shaded from what the attribute pass kept of the surface each
// sample shows; samples without metal are left alone. A pixel is shaded
// once for its first sample and every sample that shows the same surface
// point; with EACH_SAMPLE defined, the samples that differ from the first
// are shaded one by one. With MIRROR defined, the mirror image's samples
// instead, premultiplied and fading with depth below the floor.
layout(binding = 3) uniform sampler2DMS metal_points;
layout(binding = 4) uniform sampler2DMS metal_normals;

layout(location = 0) out vec4 out_color;

bool shown(vec4 point) {
    if (point.w < 0.5) return false;
#ifdef MIRROR
    return uint(point.w) - 1u >= 1024u;
#else
    return uint(point.w) - 1u < 1024u;
#endif
}

vec4 shade_sample(vec4 point, vec3 n) {
    uint code = uint(point.w) - 1u;
    vec4 c = finish(shade_metal(point.xyz, n, (code & 16u) != 0u, code & 15u), (code >> 5) & 31u);
#ifdef MIRROR
    float below = max(shadow.ground - point.z, 0.0);
    float k = look.reflection.x * exp(-below / max(0.25 * shadow.radius, 0.1));
    return vec4(c.rgb * k, k);
#else
    return c;
#endif
}

void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    vec4 first = texelFetch(metal_points, at, 0);
    vec3 first_n = texelFetch(metal_normals, at, 0).xyz;
#ifdef EACH_SAMPLE
    if (gl_SampleID == 0) discard;
    vec4 point = texelFetch(metal_points, at, gl_SampleID);
    vec3 n = texelFetch(metal_normals, at, gl_SampleID).xyz;
    if (!shown(point) || (point == first && n == first_n)) discard;
    out_color = shade_sample(point, n);
#else
    if (!shown(first)) discard;
    int mask = 1;
    for (int s = 1; s < 4; ++s)
        if (texelFetch(metal_points, at, s) == first && texelFetch(metal_normals, at, s).xyz == first_n) mask |= 1 << s;
    gl_SampleMask[0] = mask;
    out_color = shade_sample(first, first_n);
#endif
}
