layout(std430, binding = 1) readonly buffer PrimBlock {
    float prims[];
};

layout(location = 0) out vec4 v_color;

const vec2 CORNERS[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));

void main() {
    uint p = uint(gl_VertexID) / 6u;
    uint c = uint(gl_VertexID) % 6u;
    uint o = p * 4u;
    vec3 q = vec3(prims[o], prims[o + 1u], prims[o + 2u]);
    Styled s = style_color(floatBitsToUint(prims[o + 3u]), frame.viewport.z);
    v_color = s.color;
    vec4 pt = s.transform * vec4(q, 1.0);
    if (pt.w <= 0.00001 || s.width <= 0.0) {
        gl_Position = OFF_SCREEN;
        return;
    }
    vec2 half_size = frame.viewport.xy * 0.5;
    float size = 3.0 + s.width;
    gl_Position = vec4(pt.xy + CORNERS[c] * size / half_size * pt.w, pt.z - 0.001 * pt.w, pt.w);
}
