// Each sample that shows a stone takes the colour of its stone surface.
layout(location = 0) out vec4 out_color;

void main() {
    uint pixel = uint(gl_FragCoord.y) * uint(frame.viewport.x) + uint(gl_FragCoord.x);
    uint item = sample_items[pixel * 4u + uint(gl_SampleID)];
    if (item == 0u) discard;
    out_color = colours[item - 1u];
}
