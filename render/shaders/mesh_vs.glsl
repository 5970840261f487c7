layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 nrm;
layout(location = 2) in vec4 m0;
layout(location = 3) in vec4 m1;
layout(location = 4) in vec4 m2;
layout(location = 5) in vec4 m3;
layout(location = 6) in vec4 mat_color;
layout(location = 7) in uvec2 obj_mat;
layout(location = 8) in uvec4 extra;

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec4 v_state_color;
layout(location = 3) out vec4 v_mat_color;
layout(location = 4) flat out uint v_material;
layout(location = 5) flat out uint v_flags;

void main() {
    State s = state_of(obj_mat.x);
    mat4 m = mat4(m0, m1, m2, m3);
    if ((s.flags & PREVIEW) != 0u) m = frame.preview * m;
    vec4 world = m * vec4(pos, 1.0);
    gl_Position = ((s.flags & HIDDEN) != 0u) ? OFF_SCREEN : frame.view_proj * world;
    v_world = world.xyz;
    v_normal = mat3(m) * nrm;
    v_state_color = s.color;
    v_mat_color = mat_color;
    v_material = obj_mat.y;
    v_flags = s.flags;
}
