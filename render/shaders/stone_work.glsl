// The deferred stone shading's work between its passes: the stone
// surfaces to shade (one per distinct stone point and normal in a pixel),
// each as its pixel x 4 + its first sample; per sample the number + 1 of
// the surface it shows (0 for none); and the surfaces' colours.
layout(std430, binding = 6) buffer StoneWork {
    uint count;
    uint items[];
} work;

layout(std430, binding = 7) buffer SampleItems {
    uint sample_items[];
};

layout(std430, binding = 8) buffer StoneColours {
    vec4 colours[];
};
