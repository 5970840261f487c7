// The rhino3dm side of the .3dm speed comparison (bench/compare-threedm).
//
//   node rhino-side.mjs <workdir>
//
// Makes the two models once (rhino3dm writes them: meshes.3dm, 200 meshes of
// 20,000 triangles; breps.3dm, 250 boxes and 250 capped cylinders), then
// times rhino3dm reading and writing them in memory and prints
// {"<model>": {"read_ms": …, "write_ms": …, "bytes": …}}, the best of a few runs.
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

// rhino3dm is installed once, for the interoperability tests.
const require = createRequire(new URL('../../tests/interop/package.json', import.meta.url));
const rh = await require('rhino3dm')({ print: (t) => process.stderr.write(t + '\n'), printErr: () => {} });

const RUNS = 5;

function gridMesh(offset) {
  const m = new rh.Mesh();
  const n = 100;  // 100 x 100 squares, two triangles each: 20,000 triangles
  const v = m.vertices();
  for (let i = 0; i <= n; i++) for (let j = 0; j <= n; j++) v.add(i * 0.1 + offset, j * 0.1, Math.sin(i * 0.2) * Math.cos(j * 0.2));
  const f = m.faces();
  for (let i = 0; i < n; i++) {
    for (let j = 0; j < n; j++) {
      const a = i * (n + 1) + j, b = a + n + 1;
      f.addTriFace(a, b, b + 1);
      f.addTriFace(a, b + 1, a + 1);
    }
  }
  return m;
}

function makeModels(dir) {
  const meshes = join(dir, 'meshes.3dm');
  if (!existsSync(meshes)) {
    const f = new rh.File3dm();
    for (let k = 0; k < 200; k++) f.objects().addMesh(gridMesh(k * 11), null);
    writeFileSync(meshes, f.toByteArray());
  }
  const breps = join(dir, 'breps.3dm');
  if (!existsSync(breps)) {
    const f = new rh.File3dm();
    for (let k = 0; k < 250; k++) {
      const x = (k % 25) * 5, y = Math.floor(k / 25) * 5;
      f.objects().addBrep(rh.Brep.createFromBoundingBox(new rh.BoundingBox([x, y, 0], [x + 2, y + 3, 1 + k * 0.01])), null);
      const cyl = new rh.Cylinder(new rh.Circle([x, y, 10], 1 + k * 0.001), 3);
      f.objects().addBrep(rh.Brep.createFromCylinder(cyl, true, true), null);
    }
    writeFileSync(breps, f.toByteArray());
  }
  return { meshes, breps };
}

// Best of RUNS, but no more runs once 5 s have gone (rhino3dm takes over a
// minute to write the mesh model).
function best(fn) {
  let min = Infinity, spent = 0;
  for (let r = 0; r < RUNS && spent < 5000; r++) {
    const t0 = performance.now();
    fn();
    const dt = performance.now() - t0;
    min = Math.min(min, dt);
    spent += dt;
  }
  return min;
}

const dir = process.argv[2];
if (!dir) {
  process.stderr.write('usage: rhino-side.mjs <workdir>\n');
  process.exit(2);
}
mkdirSync(dir, { recursive: true });
const out = {};
for (const [name, path] of Object.entries(makeModels(dir))) {
  const bytes = new Uint8Array(readFileSync(path));
  let model = null;
  const read = best(() => {
    model?.delete?.();
    model = rh.File3dm.fromByteArray(bytes);
    if (!model) throw new Error(`rhino3dm cannot read ${path}`);
  });
  const write = best(() => model.toByteArray());
  out[name] = { read_ms: read, write_ms: write, bytes: bytes.length, objects: model.objects().count };
}
process.stdout.write(JSON.stringify(out) + '\n');
