layout(location = 0) out vec3 v_world;

const vec2 CORNERS[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));

void main() {
    vec2 corner = CORNERS[gl_VertexID % 6];
    vec3 world = vec3(shadow.center.xy + corner * 4.0 * shadow.radius, shadow.ground);
    vec4 clip = frame.view_proj * vec4(world, 1.0);
    clip.xy += look.jitter.xy * clip.w;
    gl_Position = clip;
    v_world = world;
}
