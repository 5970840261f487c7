// The studio light tent: soft boxes, black flags, a white table and small
// hard lights, in environment space (Z up, camera on the -Y side).
layout(std140, binding = 3) uniform ParamsBlock {
    uint face;
    uint level;
    float size;
    float roughness;
    float base_size;
    float levels;
    float pad0;
    float pad1;
} params;

layout(binding = 0) uniform samplerCube source_env;

const float PI = 3.14159265358979;

vec3 face_dir(uint face, vec2 uv01) {
    float u = 2.0 * uv01.x - 1.0;
    float v = 2.0 * uv01.y - 1.0;
    vec3 d;
    if (face == 0u) d = vec3(1.0, -v, -u);
    else if (face == 1u) d = vec3(-1.0, -v, u);
    else if (face == 2u) d = vec3(u, 1.0, v);
    else if (face == 3u) d = vec3(u, -1.0, -v);
    else if (face == 4u) d = vec3(u, -v, 1.0);
    else d = vec3(-u, -v, -1.0);
    return normalize(d);
}

vec3 az_el(float az, float el) {
    float a = radians(az);
    float e = radians(el);
    return vec3(cos(e) * sin(a), -cos(e) * cos(a), sin(e));
}

float softbox(vec3 d, vec3 c, float hw, float hh, float soft, float power) {
    vec3 up0 = abs(c.z) > 0.95 ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0);
    vec3 t = normalize(cross(up0, c));
    vec3 b = cross(c, t);
    float z = dot(d, c);
    if (z <= 0.0) return 0.0;
    float x = dot(d, t) / z;
    float y = dot(d, b) / z;
    float ex = smoothstep(hw + soft, hw - soft, abs(x));
    float ey = smoothstep(hh + soft, hh - soft, abs(y));
    return power * ex * ey * (1.0 - 0.25 * ((x / hw) * (x / hw) + (y / hh) * (y / hh)));
}

float spot(vec3 d, vec3 c, float radius, float power) {
    float a = acos(clamp(dot(d, c), -1.0, 1.0));
    return power * smoothstep(1.5 * radius, 0.5 * radius, a);
}

vec3 studio(vec3 d) {
    float z = d.z;
    vec3 wall = vec3(mix(0.16, 0.55, smoothstep(0.2, 0.95, z)));
    float toward = smoothstep(0.55, 0.9, -d.y);
    wall = mix(wall, vec3(0.02),
               smoothstep(0.30, 0.08, z) * smoothstep(-0.30, -0.08, z) * (1.0 - 0.85 * toward));
    float table = 0.58 * (0.30 + 0.70 * smoothstep(-0.9, 0.7, 0.75 * d.y - 0.55 * d.x));
    wall = mix(wall, vec3(table), smoothstep(-0.25, -0.55, z));
    wall = mix(wall, vec3(0.22), smoothstep(-0.8, -1.0, z));
    wall *= mix(vec3(1.0, 0.985, 0.96), vec3(0.97, 0.985, 1.0), 0.5 + 0.5 * d.x);

    float l = 0.0;
    l += softbox(d, az_el(-80.0, 58.0), 0.70, 0.34, 0.10, 3.4);
    l += softbox(d, az_el(95.0, 60.0), 0.70, 0.30, 0.10, 3.0);
    l += softbox(d, az_el(-72.0, 18.0), 0.16, 0.62, 0.05, 7.0);
    l += softbox(d, az_el(64.0, 24.0), 0.13, 0.55, 0.05, 6.0);
    l += softbox(d, az_el(180.0, 14.0), 0.65, 0.10, 0.05, 3.0);
    l += softbox(d, az_el(-25.0, 30.0), 0.40, 0.22, 0.08, 1.6);
    l += softbox(d, az_el(28.0, 36.0), 0.30, 0.20, 0.08, 1.3);
    l += softbox(d, az_el(130.0, 48.0), 0.22, 0.30, 0.06, 2.5);
    l += softbox(d, az_el(-30.0, -32.0), 0.55, 0.10, 0.05, 2.2);
    l += softbox(d, az_el(8.0, 4.0), 0.55, 0.16, 0.10, 0.9);
    l *= 1.0 - 0.85 * softbox(d, az_el(2.0, 30.0), 0.06, 0.6, 0.03, 1.0);
    l += spot(d, az_el(-40.0, 58.0), 0.022, 60.0);
    l += spot(d, az_el(35.0, 66.0), 0.020, 60.0);
    l += spot(d, az_el(-118.0, 40.0), 0.018, 45.0);
    l += spot(d, az_el(150.0, 52.0), 0.020, 50.0);
    l += spot(d, az_el(95.0, 34.0), 0.016, 45.0);
    l += spot(d, az_el(-8.0, 74.0), 0.018, 50.0);
    l += spot(d, az_el(-150.0, 70.0), 0.016, 40.0);
    l += spot(d, az_el(60.0, 10.0), 0.014, 35.0);
    l += spot(d, az_el(-62.0, 8.0), 0.014, 35.0);
    return wall + vec3(l);
}
