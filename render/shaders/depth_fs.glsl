// The depth of the piece ahead of its shading: metal writes depth only.
// With MIRROR defined, the depth of its mirror image, which is not seen
// from below the floor.
void main() {
#ifdef MIRROR
    if (frame.eye_ortho.w < 0.5 && frame.eye_ortho.z < shadow.ground) discard;
#endif
}
