layout(location = 0) out vec2 v_uv;

void main() {
    int i = gl_VertexID;
    vec2 p = vec2(float((i * 2) & 2), float(i & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
    v_uv = vec2(p.x, 1.0 - p.y);
}
