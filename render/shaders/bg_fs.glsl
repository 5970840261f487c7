layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
    vec3 c = mix(look.bg_top.rgb, look.bg_bottom.rgb, smoothstep(0.0, 1.0, v_uv.y));
    float aspect = frame.viewport.x / frame.viewport.y;
    float d = length((v_uv - vec2(0.5, 0.45)) * vec2(aspect, 1.0));
    c = mix(c, look.bg_top.rgb * 1.04, 0.35 * smoothstep(0.7, 0.0, d));
    out_color = vec4(c, 1.0);
}
