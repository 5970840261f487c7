// Stones shaded as they are drawn.
void main() {
    vec3 n;
    if (!stone_normal(n)) discard;
    out_color = shade_stone(v_world, n, v_extra, v_r0, v_r1, v_r2, v_origin, v_center, v_mf.y);
}
