// check-solid-roundtrip.mjs <solid_roundtrip_tool> <workdir>
//
// Breps sent through the solid kernel and back are judged by rhino3dm: our
// own primitives and a plate with holes, and breps rhino3dm made itself.
// Every brep that came back must read in rhino3dm as a valid brep with the
// face and edge counts the tool reports (for rhino3dm's own, the counts it
// went in with), closed where it went in closed, and carry a render mesh on
// every face. Exit 0 when all hold; 1 with the faults on standard error.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { rhino } from './summary.mjs';

const [exe, dir] = process.argv.slice(2);
mkdirSync(dir, { recursive: true });
const rh = await rhino();

function tool(...args) {
  try {
    return JSON.parse(execFileSync(exe, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
  } catch (e) {
    throw new Error(`${exe} ${args.join(' ')} failed: ${(e.stderr || e.message).toString().trim()}`);
  }
}

// rhino3dm's own breps, as another program would hand them over.
function theirBreps() {
  const cylinder = new rh.Cylinder(new rh.Circle([1, 2, 0], 2), 5);
  const axis = new rh.Line([0, 0, 0], [0, 0, 1]);
  // The tube's circle stands in the XZ plane at 8 from the axis.
  const tube = rh.NurbsCurve.createFromCircle(new rh.Circle(1.5));
  tube.transform(rh.Transform.rotation(Math.PI / 2, [1, 0, 0], [0, 0, 0]));
  tube.transform(rh.Transform.translationXYZ(8, 0, 0));
  const torus = rh.RevSurface.create(tube, axis, 0, 2 * Math.PI);
  const cone = rh.RevSurface.create(new rh.LineCurve([2, 0, 0], [0, 0, 4]), axis, 0, 2 * Math.PI);
  return {
    box: rh.Brep.createFromBoundingBox(new rh.BoundingBox([0, 0, 0], [1, 2, 3])),
    cylinder: rh.Brep.createFromCylinder(cylinder, true, true),
    sphere: rh.Brep.createFromSphere(new rh.Sphere([0, 0, 1], 3)),
    cone: rh.Brep.createFromRevSurface(cone, true, false),
    torus: rh.Brep.createFromRevSurface(torus, false, false),
    'trimmed plane': rh.Brep.createTrimmedPlane(
      rh.Plane.worldXY(),
      new rh.PolylineCurve([[0, 0, 0], [2, 0, 0], [1, 2, 0], [0, 0, 0]]),
    ),
  };
}

const faults = [];
const counts = (b) => ({ faces: b.faces().count, edges: b.edges().count });

function judge(path, expected, what) {
  const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(path)));
  if (!file) {
    faults.push(`${what}: rhino3dm cannot read ${path}`);
    return;
  }
  const objects = file.objects();
  if (objects.count !== expected.length) faults.push(`${what}: ${objects.count} objects, expected ${expected.length}`);
  for (let i = 0; i < Math.min(objects.count, expected.length); ++i) {
    const want = expected[i];
    const object = objects.get(i);
    const name = `${what} ${want.name}`;
    const brep = object.geometry();
    if (!(brep instanceof rh.Brep)) {
      faults.push(`${name}: read as ${brep.constructor.name}, not a brep`);
      continue;
    }
    if (object.attributes().name !== want.name) faults.push(`${name}: named ${object.attributes().name}`);
    if (!brep.isValid) faults.push(`${name}: rhino3dm finds it invalid`);
    const got = counts(brep);
    if (got.faces !== want.faces || got.edges !== want.edges)
      faults.push(`${name}: ${got.faces} faces and ${got.edges} edges, expected ${want.faces} and ${want.edges}`);
    if (want.solid !== undefined && brep.isSolid !== want.solid)
      faults.push(`${name}: ${brep.isSolid ? 'closed' : 'open'}, went in ${want.solid ? 'closed' : 'open'}`);
    const faces = brep.faces();
    for (let f = 0; f < faces.count; ++f) {
      const mesh = faces.get(f).getMesh(rh.MeshType.Any);
      if (!mesh || mesh.faces().count === 0) faults.push(`${name}: face ${f} has no render mesh`);
    }
  }
}

try {
  // Our primitives: the tool's counts are those they went in with.
  const oursPath = join(dir, 'ours-back.3dm');
  judge(oursPath, tool('ours', oursPath), 'ours');

  // rhino3dm's breps: the counts must be rhino3dm's own.
  const source = new rh.File3dm();
  const made = theirBreps();
  const expected = [];
  for (const [name, brep] of Object.entries(made)) {
    if (!brep || !brep.isValid) throw new Error(`rhino3dm made no valid ${name}`);
    const a = new rh.ObjectAttributes();
    a.name = name;
    source.objects().addBrep(brep, a);
    expected.push({ name, ...counts(brep), solid: brep.isSolid });
  }
  const sourcePath = join(dir, 'theirs.3dm');
  writeFileSync(sourcePath, source.toByteArray());
  const theirsPath = join(dir, 'theirs-back.3dm');
  const reported = tool('theirs', sourcePath, theirsPath);
  for (let i = 0; i < expected.length; ++i)
    if (!reported[i] || reported[i].faces !== expected[i].faces || reported[i].edges !== expected[i].edges)
      faults.push(`theirs ${expected[i].name}: our reader saw ${JSON.stringify(reported[i])}`);
  judge(theirsPath, expected, 'theirs');
} catch (e) {
  faults.push(e.message);
}

if (faults.length === 0) {
  process.stdout.write('every round-tripped brep is valid in rhino3dm with every face meshed\n');
  process.exit(0);
}
for (const f of faults) process.stderr.write(`${f}\n`);
process.exit(1);
