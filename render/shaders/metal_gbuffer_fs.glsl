// What the metal's shading needs of the surface each sample finally shows:
// the world point with a code (0 where no metal is seen: 1 + the metal
// row, + 16 for clay, + 32 x the selected and hover flags, + 1024 in the
// mirror image), and the normal turned towards the viewer. With MIRROR
// defined, the mirror image's, which is not seen from below the floor.
layout(location = 1) out vec4 out_normal;

void main() {
#ifdef MIRROR
    if (frame.eye_ortho.w < 0.5 && frame.eye_ortho.z < shadow.ground) discard;
    const uint mirror = 1024u;
#else
    const uint mirror = 0u;
#endif
    uint code = 1u + metal_row(v_extra.x) + (v_mf.x == 2u ? 16u : 0u) + 32u * (v_mf.y & (SELECTED | HOVER)) + mirror;
    out_color = vec4(v_world, float(code));
    out_normal = vec4(facing_normal(), 0.0);
}
