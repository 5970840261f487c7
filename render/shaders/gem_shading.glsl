// Stones traced through their facet planes with dispersion: the colour of
// the stone surface at `world` facing the viewer with `n`, from its
// instance's values (gem row and facet set, inverse matrix rows, origin
// and width, centre) and its state flags.
float pv[64];
vec3 setting_color;
vec3 view_v;

float probe(vec3 d) {
    float sum = 0.0, w = 0.0;
    for (uint i = 0u; i < min(shadow.count, MAX_DIRS); ++i) {
        float k = pow(max(dot(shadow.dirs[i].xyz, d), 0.0), 4.0);
        sum += pv[i] * k;
        w += k;
    }
    return w > 0.0001 ? sum / w : 1.0;
}

vec3 gem_env(vec3 d) {
    vec3 e = env(d, 0.0);
    float head = smoothstep(0.82, 0.97, dot(d, view_v));
    return e * min(e, vec3(2.5)) * 1.6 * (1.0 - 0.9 * head);
}

vec3 seen(vec3 d) {
    return mix(setting_color, gem_env(d), probe(d));
}

#ifdef STONE_VISIBILITY
// With STONE_VISIBILITY defined, the occlusion of each stone's centre in
// each map direction comes from the "stone visibility" block, for the
// stone numbered `stone_number`.
layout(std430, binding = 9) readonly buffer StoneVisibility {
    float visibility[];
};
uint stone_number;
#endif

vec4 shade_stone(vec3 world, vec3 n, uvec4 extra, vec3 r0, vec3 r1, vec3 r2, vec4 origin, vec4 center,
                 uint flags) {
    vec3 v = view_dir(world);
    view_v = v;
    GemEntry g = materials.gems[gem_row(extra.x)];
    float ior = g.optics.x;
    float disp = g.optics.y;
    if (g.optics.z > 0.5) disp *= look.jitter.z;
    vec3 etas = vec3(ior - 0.30 * disp, ior + 0.05 * disp, ior + 0.55 * disp);
    float width = max(origin.w, 0.001);

    uint count = min(shadow.count, MAX_DIRS);
#ifdef STONE_VISIBILITY
    // Found ahead for each stone instance by the same function.
    uint seen_from = stone_number * MAX_DIRS;
    for (uint i = 0u; i < count; ++i) pv[i] = visibility[seen_from + i];
#else
    for (uint i = 0u; i < count; ++i) pv[i] = vis(i, center.xyz);
#endif
    setting_color = shadow.metal.rgb * env(vec3(0.0, 0.0, 1.0), 6.0) * 0.3;

    vec3 d0 = -v;
    float fr0 = dielectric_fresnel(dot(v, n), 1.0 / ior);
    vec3 c = fr0 * seen(reflect(d0, n));

    vec3 dir = refract(d0, n, 1.0 / ior);
    vec3 pos = world;
    vec3 thr = vec3(1.0 - fr0);
    uint last = 0xFFFFFFFFu;
    uint first = extra.y + 1u;
    uint planes_n = extra.z;
    uint bounces = uint(look.params.w);
    for (uint b = 0u; b < bounces; ++b) {
        vec3 rel = pos - origin.xyz;
        vec3 pl = vec3(dot(r0, rel), dot(r1, rel), dot(r2, rel));
        vec3 dl = vec3(dot(r0, dir), dot(r1, dir), dot(r2, dir));
        float t = 1e30;
        uint hit = 0xFFFFFFFFu;
        for (uint j = 0u; j < planes_n; ++j) {
            if (j == last) continue;
            vec4 q = planes[first + j];
            float den = dot(q.xyz, dl);
            if (den > 1e-8) {
                float tj = (q.w - dot(q.xyz, pl)) / den;
                if (tj < t) {
                    t = tj;
                    hit = j;
                }
            }
        }
        if (hit == 0xFFFFFFFFu) break;
        t = max(t, 0.0);
        pos += dir * t;
        thr *= exp(-g.absorb.rgb * t / width);
        vec4 q = planes[first + hit];
        vec3 mw = normalize(r0 * q.x + r1 * q.y + r2 * q.z);
        float ci = max(dot(dir, mw), 0.0);
        vec3 tg = refract(dir, -mw, etas.g);
        float vis_out = any(notEqual(tg, vec3(0.0))) ? probe(tg) : 0.0;
        vec3 outgoing = vec3(0.0);
        vec3 reflected = vec3(1.0);
        for (int ch = 0; ch < 3; ++ch) {
            vec3 td = refract(dir, -mw, etas[ch]);
            if (any(notEqual(td, vec3(0.0)))) {
                float rr = dielectric_fresnel(ci, etas[ch]);
                outgoing[ch] = (1.0 - rr) * mix(setting_color, gem_env(td), vis_out)[ch];
                reflected[ch] = rr;
            }
        }
        c += thr * outgoing;
        thr *= reflected;
        dir = reflect(dir, mw);
        last = hit;
        if (max(thr.r, max(thr.g, thr.b)) < 0.004) break;
    }
    c += thr * seen(dir) * 0.35;
    return finish(c, flags);
}
