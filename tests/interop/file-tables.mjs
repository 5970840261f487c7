// Tables read from a .3dm file opened by rhino3dm, and a box mesh built
// with it.

// Block definition names by id.
export function blockNames(file) {
  const names = new Map();
  for (let i = 0; i < file.instanceDefinitions().count; i++) {
    const d = file.instanceDefinitions().get(i);
    names.set(d.id, d.name);
  }
  return names;
}

// Layers by their index.
export function layersByIndex(file) {
  const layers = new Map();
  for (let i = 0; i < file.layers().count; i++) {
    const l = file.layers().get(i);
    layers.set(l.index, l);
  }
  return layers;
}

// A closed box mesh from corner to corner, faces turned outward.
export function boxMesh(rh, [x0, y0, z0], [x1, y1, z1]) {
  const m = new rh.Mesh();
  const v = m.vertices();
  for (let i = 0; i < 8; i++) v.add(i & 1 ? x1 : x0, i & 2 ? y1 : y0, i & 4 ? z1 : z0);
  for (const [a, b, c, d] of [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]])
    m.faces().addQuadFace(a, b, c, d);
  return m;
}
