// The depth of the stones ahead of their shading: faces the stone shader
// leaves out (back faces by their normals) leave no depth either.
void main() {
    if (dot(v_normal, v_normal) > 1e-30 && dot(normalize(v_normal), view_dir(v_world)) < 0.0) discard;
}
