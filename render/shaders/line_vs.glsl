layout(std430, binding = 1) readonly buffer PrimBlock {
    float prims[];
};

layout(location = 0) out vec4 v_color;

void main() {
    uint p = uint(gl_VertexID) / 6u;
    uint c = uint(gl_VertexID) % 6u;
    uint o = p * 8u;
    vec3 a = vec3(prims[o], prims[o + 1u], prims[o + 2u]);
    vec3 b = vec3(prims[o + 3u], prims[o + 4u], prims[o + 5u]);
    uint slot = floatBitsToUint(prims[o + 6u]);
    Styled s = style_color(slot, frame.viewport.z);
    vec4 color = s.color;
    float width = s.width;
    bool emphasised = slot < GRID_BASE && (states[slot].flags & (SELECTED | HOVER)) != 0u &&
                      (states[slot].flags & HIDDEN) == 0u;
    if (frame.viewport.w > 0.5 && !emphasised) {
        color = vec4(color.rgb * 0.55, color.a * 0.45);
        width = max(1.0, width * 0.7);
    }
    v_color = color;
    vec4 pa = s.transform * vec4(a, 1.0);
    vec4 pb = s.transform * vec4(b, 1.0);
    if (pa.w <= 0.00001 || pb.w <= 0.00001 || s.width <= 0.0) {
        gl_Position = OFF_SCREEN;
        return;
    }
    vec2 half_size = frame.viewport.xy * 0.5;
    vec2 sa = pa.xy / pa.w * half_size;
    vec2 sb = pb.xy / pb.w * half_size;
    vec2 d = sb - sa;
    float len = length(d);
    vec2 dir = len > 0.000001 ? d / len : vec2(1.0, 0.0);
    vec2 nrm = vec2(-dir.y, dir.x);
    bool at_b = c == 2u || c == 4u || c == 5u;
    float side = (c == 1u || c == 2u || c == 4u) ? 1.0 : -1.0;
    float along = at_b ? 0.5 : -0.5;
    vec4 q = at_b ? pb : pa;
    vec2 offset = (nrm * side * width * 0.5 + dir * along) / half_size;
    gl_Position = vec4(q.xy + offset * q.w, q.z - 0.00015 * q.w, q.w);
}
