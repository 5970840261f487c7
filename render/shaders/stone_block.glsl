// Per stone instance, what its shading takes from the vertex stage, kept by
// the stone points pass for the deferred stone shading (indexed by the
// stone's number in the frame).
struct StoneEntry {
    vec4 r0;
    vec4 r1;
    vec4 r2;
    vec4 origin;
    vec4 center;
    uvec4 extra;
    uvec4 flags;
};
