// Depth of the metal seen from one light: stones let light through and
// helpers do not shade.
layout(location = 0) in vec3 pos;
layout(location = 2) in vec4 m0;
layout(location = 3) in vec4 m1;
layout(location = 4) in vec4 m2;
layout(location = 5) in vec4 m3;
layout(location = 7) in uvec2 obj_mat;

void main() {
    State s = state_of(obj_mat.x);
    mat4 m = mat4(m0, m1, m2, m3);
    if ((s.flags & PREVIEW) != 0u) m = frame.preview * m;
    if ((s.flags & HIDDEN) != 0u || obj_mat.y != 0u) {
        gl_Position = OFF_SCREEN;
        return;
    }
    gl_Position = frame.view_proj * m * vec4(pos, 1.0);
}
