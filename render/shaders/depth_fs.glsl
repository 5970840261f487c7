// The depth of the piece ahead of its shading: metal writes depth only.
void main() {
}
