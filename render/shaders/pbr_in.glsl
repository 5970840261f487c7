layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec4 v_mat_color;
layout(location = 3) flat in uvec2 v_mf;
layout(location = 4) flat in uvec4 v_extra;
layout(location = 5) flat in vec3 v_r0;
layout(location = 6) flat in vec3 v_r1;
layout(location = 7) flat in vec3 v_r2;
layout(location = 8) flat in vec4 v_origin;
layout(location = 9) flat in vec4 v_center;

layout(location = 0) out vec4 out_color;
