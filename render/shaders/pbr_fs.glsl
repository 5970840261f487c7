// Polished metal and matte clay; with MIRROR defined, their reflection in
// the floor, premultiplied and fading with depth below it.
vec3 shade_surface() {
    vec3 v = view_dir(v_world);
    // Meshes that arrive without normals carry zero ones: shade them flat.
    vec3 n = dot(v_normal, v_normal) > 1e-30 ? normalize(v_normal) : normalize(cross(dFdx(v_world), dFdy(v_world)));
    if (dot(n, v) < 0.0) n = -n;
    float ndv = max(dot(n, v), 0.0001);
    vec3 r = reflect(-v, n);

    vec3 p = v_world + n * (shadow.metal.w * 1.5);
    float ao = 0.0, aow = 0.0, so = 0.0, sow = 0.0;
    for (uint i = 0u; i < min(shadow.count, MAX_DIRS); ++i) {
        vec3 l = shadow.dirs[i].xyz;
        float dn = dot(l, n);
        if (dn <= 0.0) continue;
        float ws = pow(max(dot(l, r), 0.0), 6.0);
        float s = vis(i, p);
        ao += s * dn;
        aow += dn;
        so += s * ws;
        sow += ws;
    }
    ao = aow > 0.0001 ? ao / aow : 1.0;
    so = sow > 0.001 ? so / sow : ao;
    float spec_vis = mix(ao, so, 0.75);

    if (v_mf.x == 2u) {
        vec3 base = vec3(0.55, 0.22, 0.18);
        return base * env(n, 6.0) * ao * 0.9 + 0.04 * env(r, 3.0) * spec_vis;
    }
    MetalEntry me = materials.metals[metal_row(v_extra.x)];
    vec3 fr = conductor_fresnel(ndv, me.n.xyz, me.k.xyz);
    float lod = me.k.w * 6.0;
    vec3 inter = me.f0.rgb * env(n, 6.0) * 0.55;
    return fr * mix(inter, env(r, lod), spec_vis);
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
