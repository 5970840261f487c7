// Lists the stone surfaces each pixel shows from the per-sample points and
// normals: samples that show the same stone point with the same normal
// share one entry. Only the pixels of `reach` (the corner, then the width
// and height) are listed: the stones lie within it, and the pass that
// reads the list draws within it too.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 3) uniform sampler2DMS metal_points;
layout(binding = 4) uniform sampler2DMS metal_normals;
layout(location = 0) uniform uvec4 reach;

void main() {
    if (gl_GlobalInvocationID.x >= reach.z || gl_GlobalInvocationID.y >= reach.w) return;
    uvec2 at = gl_GlobalInvocationID.xy + reach.xy;
    if (float(at.x) >= frame.viewport.x || float(at.y) >= frame.viewport.y) return;
    uint pixel = at.y * uint(frame.viewport.x) + at.x;
    vec4 points[4];
    vec3 normals[4];
    uint item[4];
    for (int s = 0; s < 4; ++s) {
        points[s] = texelFetch(metal_points, ivec2(at), s);
        normals[s] = texelFetch(metal_normals, ivec2(at), s).xyz;
        item[s] = 0u;
        if (points[s].w < -0.5) {
            for (int j = 0; j < s; ++j)
                if (item[j] != 0u && points[j] == points[s] && normals[j] == normals[s]) {
                    item[s] = item[j];
                    break;
                }
            if (item[s] == 0u) {
                uint i = atomicAdd(work.count, 1u);
                work.items[i] = pixel * 4u + uint(s);
                item[s] = i + 1u;
            }
        }
        sample_items[pixel * 4u + uint(s)] = item[s];
    }
}
