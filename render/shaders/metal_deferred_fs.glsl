// The metal shaded once per sample from what the attribute pass kept of
// the surface that sample shows; samples without metal are left alone.
layout(binding = 3) uniform sampler2DMS metal_points;
layout(binding = 4) uniform sampler2DMS metal_normals;

layout(location = 0) out vec4 out_color;

void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    vec4 point = texelFetch(metal_points, at, gl_SampleID);
    if (point.w < 0.5) discard;
    uint code = uint(point.w) - 1u;
    vec3 n = texelFetch(metal_normals, at, gl_SampleID).xyz;
    out_color = finish(shade_metal(point.xyz, n, (code & 16u) != 0u, code & 15u), code >> 5);
}
