// check-outside-file.mjs <vorlik> <workdir> <glb-validate.mjs>
//
// A file another program wrote, as a jeweler brings it: rhino3dm writes
// B-reps (box, cylinder, sphere), extrusions (box, prism, cylinder, pipe)
// and a mesh on a metal layer, and some of them again on a stone layer,
// all without render meshes. Then:
// - `vorlik report` meshes and measures every closed object, with no
//   surface left unmeshed, and weighs the cylinder and the pipe alone
//   within the sag of their meshes;
// - `vorlik export --glb` passes the Khronos validator (unit normals);
// - `vorlik export --3dm` writes a file where rhino3dm finds a render mesh
//   on every B-rep face and on every extrusion.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rhino } from './summary.mjs';

const [vorlik, workdir, validateGlb] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });
const rh = await rhino();

// The coarsest chordal deflection the program meshes opened files with (mm).
const SAG = 0.05;

const cylinder = (x, y, radius, height) => new rh.Cylinder(new rh.Circle([x, y, 0], radius), height);
const kinds = {
  'brep box': () => rh.Brep.createFromBoundingBox(new rh.BoundingBox([0, 0, 0], [1, 2, 3])),
  'brep cylinder': () => rh.Brep.createFromCylinder(cylinder(5, 0, 1.5, 4), true, true),
  'brep sphere': () => rh.Brep.createFromSphere(new rh.Sphere([10, 0, 0], 2)),
  'box extrusion': () => rh.Extrusion.createBoxExtrusion(new rh.Box(new rh.BoundingBox([0, 10, 0], [2, 13, 4])), true),
  'prism extrusion': () =>
    rh.Extrusion.create(new rh.PolylineCurve([[5, 10, 0], [8, 10, 0], [6, 13, 0], [5, 10, 0]]), 3, true),
  'cylinder extrusion': () => rh.Extrusion.createCylinderExtrusion(cylinder(0, 20, 2, 5), true, true),
  'pipe extrusion': () => rh.Extrusion.createPipeExtrusion(cylinder(10, 20, 3, 4), 2, true, true),
  mesh: () => {
    // A closed square pyramid.
    const m = new rh.Mesh();
    [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0.5, 0.5, 1]].forEach(([x, y, z]) => m.vertices().add(x, y, z - 10));
    m.faces().addQuadFace(0, 3, 2, 1);
    for (const [a, b] of [[0, 1], [1, 2], [2, 3], [3, 0]]) m.faces().addTriFace(a, b, 4);
    return m;
  },
};

function add(f, layer, name) {
  const geometry = kinds[name]();
  const a = new rh.ObjectAttributes();
  a.layerIndex = layer;
  a.name = name;
  if (geometry instanceof rh.Brep) f.objects().addBrep(geometry, a);
  else if (geometry instanceof rh.Extrusion) f.objects().addExtrusion(geometry, a);
  else f.objects().addMesh(geometry, a);
}

function write(path, objects) {
  const f = new rh.File3dm();
  f.layers().addLayer('Metal', { r: 200, g: 170, b: 40, a: 255 });
  f.layers().addLayer('Gems', { r: 0, g: 90, b: 255, a: 255 });
  for (const [layer, name] of objects) add(f, layer, name);
  const options = new rh.File3dmWriteOptions();
  options.version = 8;
  writeFileSync(path, f.toByteArrayOptions(options));
}

function vorlikRun(args) {
  const r = spawnSync(vorlik, args, { encoding: 'utf8' });
  if (r.status !== 0) problems.push(`vorlik ${args.join(' ')}: status ${r.status}: ${r.stderr}`);
  return r;
}

function report(path) {
  const r = vorlikRun(['report', path]);
  try {
    return JSON.parse(r.stdout);
  } catch {
    problems.push(`${path}: the report is not JSON`);
    return null;
  }
}

const names = Object.keys(kinds);
const all = `${workdir}/outside.3dm`;
write(all, [...names.map((n) => [0, n]), [1, 'brep sphere'], [1, 'cylinder extrusion'], [1, 'mesh']]);

// Every closed object measured, nothing left unmeshed.
const whole = report(all);
if (whole) {
  if ((whole.warnings ?? []).length) problems.push(`report warns: ${JSON.stringify(whole.warnings)}`);
  if (whole.metal.closed_solids_measured !== names.length || whole.metal.open_objects_not_measured !== 0)
    problems.push(`measured ${whole.metal.closed_solids_measured} of ${names.length} solids, ` +
                  `${whole.metal.open_objects_not_measured} left open`);
}

// The round extrusions alone, against their exact volumes: a mesh whose
// points lie on the surface and stray at most SAG from it misses at most
// SAG times each round wall's area.
const round = [
  ['cylinder extrusion', Math.PI * 2 * 2 * 5, 2 * Math.PI * 2 * 5],
  ['pipe extrusion', Math.PI * (3 * 3 - 2 * 2) * 4, 2 * Math.PI * (3 + 2) * 4],
];
for (const [name, exact, wallArea] of round) {
  const path = `${workdir}/${name.replace(' ', '-')}.3dm`;
  write(path, [[0, name]]);
  const r = report(path);
  if (!r) continue;
  const volume = r.metal.volume_mm3;
  if (r.metal.closed_solids_measured !== 1 || !(Math.abs(volume - exact) <= SAG * wallArea))
    problems.push(`${name}: ${r.metal.closed_solids_measured} solid(s), ${volume} mm³ where it holds ` +
                  `${exact.toFixed(2)} mm³ (within ${(SAG * wallArea).toFixed(2)})`);
}

// The preview passes the validator, normals included.
const glb = `${workdir}/outside.glb`;
vorlikRun(['export', all, '--glb', glb]);
const validated = spawnSync(process.execPath, [validateGlb, glb], { encoding: 'utf8' });
if (validated.status !== 0) problems.push(`the GLB fails the validator:\n${validated.stderr}`);

// The saved file carries a render mesh on every face and extrusion.
const saved = `${workdir}/saved.3dm`;
vorlikRun(['export', all, '--3dm', saved]);
const back = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
if (!back) {
  problems.push('rhino3dm cannot read the saved file');
} else {
  const objects = back.objects();
  for (let i = 0; i < objects.count; ++i) {
    const object = objects.get(i);
    const geometry = object.geometry();
    const name = object.attributes().name;
    const meshed = (m) => m && m.faces().count > 0;
    if (geometry instanceof rh.Brep) {
      const faces = geometry.faces();
      for (let f = 0; f < faces.count; ++f)
        if (!meshed(faces.get(f).getMesh(rh.MeshType.Render))) problems.push(`${name}: face ${f} has no render mesh`);
    } else if (geometry instanceof rh.Extrusion) {
      if (!meshed(geometry.getMesh(rh.MeshType.Render))) problems.push(`${name}: no render mesh`);
    }
  }
}

if (problems.length) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
