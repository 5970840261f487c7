// check-outside-file.mjs <vorlik> <workdir> <glb-validate.mjs>
//
// A file another program wrote, as a jeweler brings it: rhino3dm writes
// B-reps (box, cylinder, sphere), extrusions (box, prism, cylinder, pipe)
// and a mesh on a metal layer, and some of them again on a stone layer,
// all without render meshes. Then:
// - `vorlik report` weighs the file's metal by its casting, every closed
//   object meshed and joined with no surface left unmeshed: the whole and
//   each object alone weigh what they hold within the sag of their meshes;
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

// What each object holds (mm³) and the area of its round walls (mm²), a
// mesh of which strays at most SAG from the surface.
const exact = {
  'brep box': [1 * 2 * 3, 0],
  'brep cylinder': [Math.PI * 1.5 * 1.5 * 4, 2 * Math.PI * 1.5 * 4],
  'brep sphere': [(4 / 3) * Math.PI * 2 ** 3, 4 * Math.PI * 2 ** 2],
  'box extrusion': [2 * 3 * 4, 0],
  'prism extrusion': [((3 * 3) / 2) * 3, 0],
  'cylinder extrusion': [Math.PI * 2 * 2 * 5, 2 * Math.PI * 2 * 5],
  'pipe extrusion': [Math.PI * (3 * 3 - 2 * 2) * 4, 2 * Math.PI * (3 + 2) * 4],
  mesh: [1 / 3, 0],
};
// The report rounds volumes to 0.01 mm³.
const ROUNDING = 0.01;

// Each object alone, against what it holds.
let apart = 0;  // the objects' volumes, each weighed alone
for (const name of names) {
  const [held, wallArea] = exact[name];
  const path = `${workdir}/${name.replace(' ', '-')}.3dm`;
  write(path, [[0, name]]);
  const r = report(path);
  if (!r) continue;
  const volume = r.metal.volume_mm3;
  apart += volume;
  if (r.metal.closed_solids_measured !== 1 || r.metal.open_objects_not_measured !== 0 ||
      !(Math.abs(volume - held) <= SAG * wallArea + ROUNDING))
    problems.push(`${name}: ${r.metal.closed_solids_measured} solid(s), ${volume} mm³ where it holds ` +
                  `${held.toFixed(2)} mm³ (within ${(SAG * wallArea + ROUNDING).toFixed(2)})`);
}

// The metal weighed as it casts, the objects apart from each other joined
// into one: every closed object meshed and measured, nothing left open; it
// weighs what the objects weigh alone, within less than the smallest of
// them (the pyramid) would add.
const whole = report(all);
if (whole) {
  if ((whole.warnings ?? []).length) problems.push(`report warns: ${JSON.stringify(whole.warnings)}`);
  const metal = whole.metal;
  const held = names.reduce((sum, n) => sum + exact[n][0], 0);
  const slack = names.reduce((sum, n) => sum + SAG * exact[n][1], ROUNDING);
  if (whole.other?.metal_measured_from !== 'casting' || metal.closed_solids_measured !== 1 ||
      metal.open_objects_not_measured !== 0 || !(Math.abs(metal.volume_mm3 - held) <= slack) ||
      !(Math.abs(metal.volume_mm3 - apart) <= 0.2))
    problems.push(`the metal measured from ${whole.other?.metal_measured_from}: ` +
                  `${metal.closed_solids_measured} solid(s), ${metal.open_objects_not_measured} left open, ` +
                  `${metal.volume_mm3} mm³ where it holds ${held.toFixed(2)} mm³ (within ${slack.toFixed(2)}) ` +
                  `and its objects alone ${apart.toFixed(2)} mm³ (within 0.2)`);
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
