// What the metal's shading needs of the surface each sample finally shows:
// the world point with a code (0 where no metal is seen: 1 + the metal
// row, + 16 for clay, + 32 x the selected and hover flags), and the
// normal turned towards the viewer.
layout(location = 1) out vec4 out_normal;

void main() {
    uint code = 1u + metal_row(v_extra.x) + (v_mf.x == 2u ? 16u : 0u) + 32u * (v_mf.y & (SELECTED | HOVER));
    out_color = vec4(v_world, float(code));
    out_normal = vec4(facing_normal(), 0.0);
}
