// Polished metal and matte clay; with MIRROR defined, their reflection in
// the floor, premultiplied and fading with depth below it.
vec3 shade_surface() {
    return shade_metal(v_world, facing_normal(), v_mf.x == 2u, metal_row(v_extra.x));
}

void main() {
#ifdef MIRROR
    if (frame.eye_ortho.w < 0.5 && frame.eye_ortho.z < shadow.ground) discard;
    vec4 c = finish(shade_surface(), v_mf.y);
    float below = max(shadow.ground - v_world.z, 0.0);
    float k = look.reflection.x * exp(-below / max(0.25 * shadow.radius, 0.1));
    out_color = vec4(c.rgb * k, k);
#else
    out_color = finish(shade_surface(), v_mf.y);
#endif
}
