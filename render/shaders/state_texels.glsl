// The object states read through a buffer texture over the states block's
// own bytes, two texels a state: llvmpipe fetches a texel for a whole
// batch of vertices at once, where it loads a storage buffer's values one
// vertex at a time, which was about half a vertex's work. The values are
// the block's, bit for bit.
layout(binding = 5) uniform usamplerBuffer state_texels;

State state_of(uint slot) {
    const uvec4 first = texelFetch(state_texels, int(slot * 2u));
    const uvec4 second = texelFetch(state_texels, int(slot * 2u + 1u));
    State s;
    s.color = uintBitsToFloat(first);
    s.flags = second.x;
    s.p0 = second.y;
    s.p1 = second.z;
    s.p2 = second.w;
    return s;
}
