// A shadow catcher: premultiplied black under the piece, soft where the
// piece stands high above the ground.
layout(location = 0) in vec3 v_world;
layout(location = 0) out vec4 out_color;

float ign(vec2 p) {
    return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715))));
}

void main() {
    if (frame.eye_ortho.w < 0.5 && frame.eye_ortho.z < shadow.ground) discard;
    if (frame.eye_ortho.w > 0.5 && frame.dir_mode.z > 0.0) discard;
    vec4 c = shadow.mats[0] * vec4(v_world, 1.0);
    vec2 uv = vec2(c.x * 0.5 + 0.5, 0.5 - c.y * 0.5);
    float extent = 3.2 * shadow.radius;
    float a0 = 2.0 * 3.14159265358979 * ign(gl_FragCoord.xy + look.jitter.xy * 4096.0);
    float ca = cos(a0), sa = sin(a0);
    vec2 disk[24];
    for (int k = 0; k < 24; ++k) {
        float r = sqrt((float(k) + 0.5) / 24.0);
        float ang = float(k) * 2.39996;
        vec2 q = vec2(cos(ang), sin(ang)) * r;
        disk[k] = vec2(q.x * ca - q.y * sa, q.x * sa + q.y * ca);
    }
    float blockers = 0.0, depth_sum = 0.0;
    for (int k = 0; k < 24; ++k) {
        vec2 at = clamp(uv + disk[k] * 0.12, 0.0, 0.9999) * shadow.size;
        float depth = texelFetch(occ_tex, ivec3(ivec2(at), 0), 0).r;
        if (depth < c.z - 0.002) {
            blockers += 1.0;
            depth_sum += depth;
        }
    }
    if (blockers < 0.5) discard;
    float h = (c.z - depth_sum / blockers) * shadow.range.x;
    float penumbra = (0.15 + 0.30 * h) / extent;
    float lit = 0.0;
    for (int k = 0; k < 24; ++k) lit += texture(occ_cmp, vec4(uv + disk[k] * penumbra, 0.0, c.z - 0.002));
    lit /= 24.0;
    float shade = (1.0 - lit) * mix(1.0, 0.55, smoothstep(0.0, 0.8 * shadow.radius, h));
    float fade = smoothstep(1.0, 0.5, distance(v_world.xy, shadow.center.xy) / (2.5 * shadow.radius));
    out_color = vec4(0.0, 0.0, 0.0, clamp(shade, 0.0, 1.0) * look.params.z * fade);
}
