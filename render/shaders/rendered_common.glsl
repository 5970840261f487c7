// The Rendered mode's inputs beyond the globals: the studio environment,
// the occlusion maps (bound twice: comparing, and plain for texel loads),
// the Shadow, Materials and facet-plane blocks and the Look block.
//
// With LIGHTING_UNIFORMS defined, the Shadow and Materials blocks are read
// as uniform blocks (the same buffers, bound at both places; their layout
// is the same under std140 as under std430). llvmpipe then loads them far
// faster in the passes that shade every sample of the picture at once
// (the deferred shading and the stone work): there storage buffer loads
// took about half the metal's shading. Shading as triangles are drawn is
// the other way round, three times slower with uniform blocks, so it
// keeps the storage buffers.
layout(binding = 0) uniform samplerCube env_map;
layout(binding = 1) uniform sampler2DArrayShadow occ_cmp;
layout(binding = 2) uniform sampler2DArray occ_tex;

const uint MAX_DIRS = 64u;
const float ENV_LEVELS = 7.0;

#ifdef LIGHTING_UNIFORMS
layout(std140, binding = 5) uniform ShadowBlock {
#else
layout(std430, binding = 2) readonly buffer ShadowBlock {
#endif
    uint count;
    float size;
    float ground;
    float radius;
    vec4 center;
    vec4 metal;
    vec4 range;
    mat4 mats[64];
    vec4 dirs[64];
} shadow;

struct MetalEntry {
    vec4 n;
    vec4 k;
    vec4 f0;
};

struct GemEntry {
    vec4 absorb;
    vec4 optics;
};

#ifdef LIGHTING_UNIFORMS
layout(std140, binding = 6) uniform MaterialsBlock {
#else
layout(std430, binding = 3) readonly buffer MaterialsBlock {
#endif
    MetalEntry metals[16];
    GemEntry gems[24];
} materials;

// With PLANES_UNIFORM defined, the facet planes are read as a uniform
// block of a fixed size (the scene's planes fill its start): the stone
// tracing reads them for every plane it tries, and llvmpipe loads a uniform
// block's values far faster than a storage buffer's.
#ifdef PLANES_UNIFORM
layout(std140, binding = 7) uniform PlanesBlock {
    vec4 planes[PLANES_UNIFORM];
};
#else
layout(std430, binding = 4) readonly buffer PlanesBlock {
    vec4 planes[];
};
#endif

layout(std140, binding = 2) uniform LookBlock {
    mat4 env_rot;
    vec4 bg_top;
    vec4 bg_bottom;
    vec4 params;
    vec4 options;
    vec4 jitter;
    vec4 reflection;
} look;

vec3 view_dir(vec3 p) {
    return frame.eye_ortho.w > 0.5 ? -normalize(frame.dir_mode.xyz) : normalize(frame.eye_ortho.xyz - p);
}

vec3 env(vec3 d, float lod) {
    return textureLod(env_map, (look.env_rot * vec4(d, 0.0)).xyz, lod).rgb * look.params.y;
}

float vis(uint i, vec3 p) {
    vec4 c = shadow.mats[i] * vec4(p, 1.0);
    vec2 uv = vec2(c.x * 0.5 + 0.5, 0.5 - c.y * 0.5);
    if (uv.x <= 0.0 || uv.x >= 1.0 || uv.y <= 0.0 || uv.y >= 1.0 || c.z >= 1.0 || c.z <= 0.0) return 1.0;
    return texture(occ_cmp, vec4(uv, float(i), c.z - shadow.range.y));
}

vec3 conductor_fresnel(float ci, vec3 n, vec3 k) {
    float c2 = ci * ci;
    float s2 = 1.0 - c2;
    vec3 t0 = n * n - k * k - vec3(s2);
    vec3 a2b2 = sqrt(t0 * t0 + 4.0 * n * n * k * k);
    vec3 t1 = a2b2 + vec3(c2);
    vec3 a = sqrt(max(0.5 * (a2b2 + t0), vec3(0.0)));
    vec3 t2 = 2.0 * ci * a;
    vec3 rs = (t1 - t2) / (t1 + t2);
    vec3 t3 = c2 * a2b2 + vec3(s2 * s2);
    vec3 t4 = t2 * s2;
    vec3 rp = rs * (t3 - t4) / (t3 + t4);
    return 0.5 * (rp + rs);
}

float dielectric_fresnel(float ci, float eta) {
    float s2 = eta * eta * (1.0 - ci * ci);
    if (s2 >= 1.0) return 1.0;
    float ct = sqrt(1.0 - s2);
    float rs = (eta * ci - ct) / (eta * ci + ct);
    float rp = (ci - eta * ct) / (ci + eta * ct);
    return 0.5 * (rs * rs + rp * rp);
}

// Khronos PBR Neutral: keeps the hue of gold and of coloured stones.
vec3 tone_map(vec3 color) {
    const float start = 0.76;
    const float desaturation = 0.15;
    float x = min(color.r, min(color.g, color.b));
    float offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
    color -= offset;
    float peak = max(color.r, max(color.g, color.b));
    if (peak < start) return color;
    float d = 1.0 - start;
    float new_peak = 1.0 - d * d / (peak + d - start);
    color *= new_peak / peak;
    float g = 1.0 - 1.0 / (desaturation * (peak - new_peak) + 1.0);
    return mix(color, vec3(new_peak), g);
}

vec3 srgb(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, 12.92 * c, lessThanEqual(c, vec3(0.0031308)));
}

vec4 finish(vec3 c, uint flags) {
    vec3 o = srgb(tone_map(c * look.params.x));
    if (look.jitter.w > 0.5) {
        if ((flags & SELECTED) != 0u) o = mix(o, style.select.rgb, 0.45);
        else if ((flags & HOVER) != 0u) o = mix(o, style.hover.rgb, 0.3);
    }
    return vec4(o, 1.0);
}

uint metal_row(uint preset) {
    if (look.options.x >= 0.0 && float(preset) == look.reflection.y) return uint(look.options.x);
    return min(preset, 15u);
}

uint gem_row(uint preset) {
    if (look.options.y >= 0.0) return uint(look.options.y);
    return min(preset, 23u);
}
