// The occlusion of each stone instance's centre seen from each map
// direction: one work group per stone, one invocation per direction.
layout(local_size_x = 64) in;
layout(std430, binding = 5) readonly buffer StoneBlock {
    StoneEntry stones[];
};
layout(std430, binding = 9) writeonly buffer StoneVisibility {
    float visibility[];
};

void main() {
    uint stone = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    if (i < min(shadow.count, MAX_DIRS)) visibility[stone * MAX_DIRS + i] = vis(i, stones[stone].center.xyz);
}
