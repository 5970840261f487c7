// Polished metal and matte clay at a world point with its unit normal
// turned towards the viewer; `row` is the metal table's row.
vec3 shade_metal(vec3 world, vec3 n, bool clay, uint row) {
    vec3 v = view_dir(world);
    float ndv = max(dot(n, v), 0.0001);
    vec3 r = reflect(-v, n);

    vec3 p = world + n * (shadow.metal.w * 1.5);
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

    if (clay) {
        vec3 base = vec3(0.55, 0.22, 0.18);
        return base * env(n, 6.0) * ao * 0.9 + 0.04 * env(r, 3.0) * spec_vis;
    }
    MetalEntry me = materials.metals[row];
    vec3 fr = conductor_fresnel(ndv, me.n.xyz, me.k.xyz);
    float lod = me.k.w * 6.0;
    vec3 inter = me.f0.rgb * env(n, 6.0) * 0.55;
    return fr * mix(inter, env(r, lod), spec_vis);
}
