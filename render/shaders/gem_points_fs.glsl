// What the stone shading needs of the stone surface each sample finally
// shows, beside the metal's attributes: the world point with minus one
// plus the stone's number in the frame (metal codes are positive, so no
// metal is seen there), and the normal facing the viewer.
layout(location = 10) flat in uint v_stone;
layout(location = 1) out vec4 out_normal;

void main() {
    vec3 n;
    if (!stone_normal(n)) discard;
    out_color = vec4(v_world, -1.0 - float(v_stone));
    out_normal = vec4(n, 0.0);
}
