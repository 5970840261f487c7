// The depth of the stones ahead of their shading: faces the stone shader
// leaves out (back faces by their normals) leave no depth either. Where a
// stone is seen, the metal's attribute pass is told that no metal is.
void main() {
    if (dot(v_normal, v_normal) > 1e-30 && dot(normalize(v_normal), view_dir(v_world)) < 0.0) discard;
    out_color = vec4(0.0);
}
