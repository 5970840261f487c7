// Also built with MIRROR defined: the piece reflected in the floor; and
// with STONE_POINTS defined: each stone instance also keeps its values
// for the deferred stone shading, numbered from `stone_base` in the draw,
// written by the vertex `stone_writer` (one the mesh's first triangle
// uses) alone.
layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 nrm;
layout(location = 2) in vec4 m0;
layout(location = 3) in vec4 m1;
layout(location = 4) in vec4 m2;
layout(location = 5) in vec4 m3;
layout(location = 6) in vec4 mat_color;
layout(location = 7) in uvec2 obj_mat;
layout(location = 8) in uvec4 extra;

// The depth pass and the shading passes that test against it must place
// every vertex alike.
invariant gl_Position;

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec4 v_mat_color;
layout(location = 3) flat out uvec2 v_mf;
layout(location = 4) flat out uvec4 v_extra;
layout(location = 5) flat out vec3 v_r0;
layout(location = 6) flat out vec3 v_r1;
layout(location = 7) flat out vec3 v_r2;
layout(location = 8) flat out vec4 v_origin;
layout(location = 9) flat out vec4 v_center;
#ifdef STONE_POINTS
layout(location = 0) uniform uint stone_base;
layout(location = 1) uniform uint stone_writer;
layout(std430, binding = 5) writeonly buffer StoneBlock {
    StoneEntry stones[];
};
layout(location = 10) flat out uint v_stone;
#endif

void main() {
    State s = state_of(obj_mat.x);
    mat4 m = mat4(m0, m1, m2, m3);
    if ((s.flags & PREVIEW) != 0u) m = frame.preview * m;
#ifdef MIRROR
    mat4 f = mat4(vec4(1, 0, 0, 0), vec4(0, 1, 0, 0), vec4(0, 0, -1, 0), vec4(0, 0, 2.0 * shadow.ground, 1));
    m = f * m;
#endif
    vec4 world = m * vec4(pos, 1.0);
    vec4 clip = frame.view_proj * world;
    clip.xy += look.jitter.xy * clip.w;
    gl_Position = ((s.flags & HIDDEN) != 0u) ? OFF_SCREEN : clip;

    vec3 c0 = m[0].xyz, c1 = m[1].xyz, c2 = m[2].xyz;
    float det = dot(c0, cross(c1, c2));
    float inv = abs(det) < 1e-20 ? 0.0 : 1.0 / det;
    vec3 r0 = cross(c1, c2) * inv, r1 = cross(c2, c0) * inv, r2 = cross(c0, c1) * inv;
    v_normal = r0 * nrm.x + r1 * nrm.y + r2 * nrm.z;

    float width = 1.0;
    vec3 centre = m[3].xyz;
    if (extra.z > 0u) {
        vec4 h = planes[extra.y];
        width = length(c0) * h.w;
        centre = (m * vec4(h.xyz, 1.0)).xyz + normalize(c2) * width * 0.45;
    }
    v_world = world.xyz;
    v_mat_color = mat_color;
    v_mf = uvec2(obj_mat.y, s.flags);
    v_extra = extra;
    v_r0 = r0;
    v_r1 = r1;
    v_r2 = r2;
    v_origin = vec4(m[3].xyz, width);
    v_center = vec4(centre, 1.0);
#ifdef STONE_POINTS
    // Every vertex of an instance has the same values: one writes them
    // (llvmpipe stores a storage buffer's values one vertex at a time).
    uint stone = stone_base + uint(gl_InstanceID);
    if (uint(gl_VertexID) == stone_writer)
        stones[stone] = StoneEntry(vec4(r0, 0.0), vec4(r1, 0.0), vec4(r2, 0.0), v_origin, v_center, extra,
                                   uvec4(v_mf.y, 0u, 0u, 0u));
    v_stone = stone;
#endif
}
