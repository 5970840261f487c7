// Blocks of the "globals" group shared by every scene program, the state
// flags, and the colour and width of line and point primitives.
layout(std140, binding = 0) uniform FrameBlock {
    mat4 view_proj;
    mat4 preview;
    vec4 eye_ortho;
    vec4 dir_mode;
    vec4 viewport;
} frame;

layout(std140, binding = 1) uniform StyleBlock {
    vec4 grid_minor;
    vec4 grid_major;
    vec4 ink;
    vec4 select;
    vec4 hover;
} style;

struct State {
    vec4 color;
    uint flags;
    uint p0;
    uint p1;
    uint p2;
};

layout(std430, binding = 0) readonly buffer StateBlock {
    State states[];
};

const uint SELECTED = 1u;
const uint PREVIEW = 2u;
const uint HIDDEN = 4u;
const uint HOVER = 8u;
const uint LOCKED = 16u;
const uint GRID_BASE = 0xFFFFFF00u;

// Outside the clip volume, so a vertex placed here takes its triangles away.
const vec4 OFF_SCREEN = vec4(2.0, 2.0, 2.0, 1.0);

struct Styled {
    vec4 color;
    float width;
    mat4 transform;
};

Styled style_color(uint slot, float base) {
    Styled s;
    s.transform = frame.view_proj;
    s.width = base;
    if (slot >= GRID_BASE) {
        uint k = slot - GRID_BASE;
        s.width = 1.0;
        if (k == 0u) {
            s.color = style.grid_minor;
        } else if (k == 1u) {
            s.color = style.grid_major;
        } else {
            s.width = 1.5;
            if (k == 2u) s.color = vec4(0.80, 0.22, 0.20, 0.75);
            else if (k == 3u) s.color = vec4(0.20, 0.62, 0.25, 0.75);
            else s.color = vec4(0.20, 0.40, 0.85, 0.75);
        }
        return s;
    }
    State st = states[slot];
    if ((st.flags & PREVIEW) != 0u) s.transform = frame.view_proj * frame.preview;
    if ((st.flags & HIDDEN) != 0u) {
        s.width = 0.0;
        s.color = vec4(0.0);
    } else if ((st.flags & SELECTED) != 0u) {
        s.width = base + 1.2;
        s.color = vec4(style.select.rgb, 1.0);
    } else if ((st.flags & HOVER) != 0u) {
        s.width = base + 0.8;
        s.color = vec4(style.hover.rgb, 1.0);
    } else if ((st.flags & LOCKED) != 0u) {
        s.color = vec4(0.55, 0.55, 0.55, 1.0);
    } else if (dot(st.color.rgb, vec3(0.333)) < 0.14) {
        s.color = vec4(style.ink.rgb, 1.0);
    } else {
        s.color = vec4(st.color.rgb, 1.0);
    }
    return s;
}

