layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
    vec2 pixel = floor(gl_FragCoord.xy);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            vec2 o = (vec2(float(i), float(j)) + 0.5) / 4.0 - 0.5;
            sum += studio(face_dir(params.face, (pixel + 0.5 + o) / params.size));
        }
    }
    out_color = vec4(sum / 16.0, 1.0);
}
