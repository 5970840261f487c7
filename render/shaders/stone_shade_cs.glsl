// Shades each listed stone surface once, from its first sample's point and
// normal and its instance's values.
layout(local_size_x = 64) in;
layout(binding = 3) uniform sampler2DMS metal_points;
layout(binding = 4) uniform sampler2DMS metal_normals;
layout(std430, binding = 5) readonly buffer StoneBlock {
    StoneEntry stones[];
};

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= work.count) return;
    uint code = work.items[i];
    uint pixel = code >> 2;
    uint width = uint(frame.viewport.x);
    ivec2 at = ivec2(pixel % width, pixel / width);
    int s = int(code & 3u);
    vec4 point = texelFetch(metal_points, at, s);
    vec3 n = texelFetch(metal_normals, at, s).xyz;
    stone_number = uint(-point.w) - 1u;
    StoneEntry e = stones[stone_number];
    colours[i] = shade_stone(point.xyz, n, e.extra, e.r0.xyz, e.r1.xyz, e.r2.xyz, e.origin, e.center, e.flags.x);
}
