layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

float radical_inverse(uint i) {
    return float(bitfieldReverse(i)) * 2.3283064365386963e-10;
}

void main() {
    vec3 n = face_dir(params.face, gl_FragCoord.xy / params.size);
    if (params.level == 0u) {
        out_color = vec4(textureLod(source_env, n, 0.0).rgb, 1.0);
        return;
    }
    float a = max(params.roughness * params.roughness, 0.0001);
    float a2 = a * a;
    vec3 up0 = abs(n.z) > 0.999 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0);
    vec3 tx = normalize(cross(up0, n));
    vec3 ty = cross(n, tx);
    const uint SAMPLES = 384u;
    float sa_texel = 4.0 * PI / (6.0 * params.base_size * params.base_size);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (uint i = 0u; i < SAMPLES; ++i) {
        vec2 xi = vec2(float(i) / float(SAMPLES), radical_inverse(i));
        float phi = 2.0 * PI * xi.x;
        float ct = sqrt((1.0 - xi.y) / (1.0 + (a2 - 1.0) * xi.y));
        float st = sqrt(1.0 - ct * ct);
        vec3 h = normalize(tx * st * cos(phi) + ty * st * sin(phi) + n * ct);
        vec3 l = 2.0 * dot(n, h) * h - n;
        float ndl = dot(n, l);
        if (ndl <= 0.0) continue;
        float ndh = max(dot(n, h), 0.0);
        float dd = ndh * ndh * (a2 - 1.0) + 1.0;
        float D = a2 / (PI * dd * dd);
        float pdf = D * 0.25 + 0.00001;
        float sa_sample = 1.0 / (float(SAMPLES) * pdf);
        float lod = clamp(0.5 * log2(sa_sample / sa_texel) + 1.0, 0.0, params.levels - 1.0);
        sum += textureLod(source_env, l, lod).rgb * ndl;
        weight += ndl;
    }
    out_color = vec4(sum / max(weight, 0.00001), 1.0);
}
