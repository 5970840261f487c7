// The picture's four samples of each pixel averaged into the resolved
// picture: the sum in sample order, then a quarter of it.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2DMS picture;
layout(binding = 0, rgba8) uniform writeonly image2D resolved;

void main() {
    ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(at, imageSize(resolved)))) return;
    vec4 sum = texelFetch(picture, at, 0);
    for (int s = 1; s < 4; ++s) sum += texelFetch(picture, at, s);
    imageStore(resolved, at, sum * 0.25);
}
