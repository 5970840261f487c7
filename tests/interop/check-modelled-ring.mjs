// check-modelled-ring.mjs <vorlik> <workdir> <glb-validate.mjs> [admesh]
//
// Makes a ring by command in `vorlik model`: a 2.5 x 1.8 mm profile turned
// round Y at the inner radius of a US 7, measured and sectioned, a box head
// sunk into its top joined to it with a rounded seam, the head's top edges rounded and a
// seat cut into it, then saved as .3dm, as a casting STL and as a GLB.
// rhino3dm must read every solid as a valid closed brep with every face
// meshed, the STL must be closed (our edge count, admesh) and hold the
// measured volume within 1 %, and the GLB must pass the Khronos validator.
// A rounding that cannot be built stops the batch: status 2, no file.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';
import { rhino } from './summary.mjs';

const [vorlik, workdir, validateGlb, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const glb = `${workdir}/ring.glb`;
const ring = [
  { command: 'rectangle', corner: [8.6598, -1.25], opposite: [10.4598, 1.25], layer: 'Curves' },
  { command: 'revolve', ids: '$1', axis_start: [0, 0, 0], axis_end: [0, 1, 0], name: 'band' },
  { command: 'measure', ids: '$2' },
  { command: 'section', y: 0 },
  { command: 'box', corner: [-3, -3, 9], size: [6, 6, 3.1], name: 'head' },
  { command: 'union', ids: ['$2', '$5'], round: 0.4, name: 'ring' },
  { command: 'fillet_edges', id: '$6', edge_points: [[0, 3, 12.1], [0, -3, 12.1]], radius: 0.5 },
  { command: 'cylinder', center: [0, 0, 10.5], radius: 1.2, height: 3 },
  { command: 'difference', ids: '$7', cutters: '$8' },
  { command: 'measure', ids: '$9' },
  { command: 'export_glb', path: glb },
];

function runModel(commands, output) {
  const file = `${output}.commands.json`;
  writeFileSync(file, JSON.stringify(commands));
  return spawnSync(vorlik, ['model', '--run', file, '-o', output], { encoding: 'utf8', maxBuffer: 1 << 26 });
}

const saved = `${workdir}/ring.3dm`;
const run = runModel(ring, saved);
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 6000)}\n`);
  process.exit(1);
}
const results = JSON.parse(run.stdout).results;
const band = results[2].objects[0];
if (Math.abs(band.volume - 270.3) > 270.3 * 0.002) problems.push(`band volume ${band.volume}, expected 270.30`);
if (!band.closed) problems.push(`band measured open: ${JSON.stringify(band)}`);
if (!/^Section: 1 piece, 1 hole, /.test(results[3].summary)) problems.push(`section: ${results[3].summary}`);
for (const k of [5, 6, 8]) {
  if (results[k].mesh) problems.push(`${results[k].command} fell back to a mesh: ${results[k].note}`);
  if (results[k].ids.length !== 1) problems.push(`${results[k].command} gave ${results[k].ids.length} objects`);
}
const finished = results[9].objects[0];
if (!finished.closed) problems.push(`the finished ring measures open: ${JSON.stringify(finished)}`);
if (!(finished.volume > band.volume)) problems.push(`the finished ring (${finished.volume}) is no larger than its band`);

// rhino3dm: every solid a valid closed brep, every face with a render mesh.
const rh = await rhino();
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
if (!file) problems.push(`rhino3dm cannot read ${saved}`);
let breps = 0;
for (let i = 0; file && i < file.objects().count; i++) {
  const geometry = file.objects().get(i).geometry();
  if (!(geometry instanceof rh.Brep)) continue;
  breps += 1;
  if (!geometry.isValid) {
    const checked = geometry.isValidWithLog;
    problems.push(`rhino3dm: brep ${i} is not valid: ${Array.isArray(checked) ? String(checked[1]).slice(0, 1500) : ''}`);
  }
  if (!geometry.isSolid) problems.push(`rhino3dm: brep ${i} is not a closed solid`);
  const faces = geometry.faces();
  for (let f = 0; f < faces.count; f++) {
    const mesh = faces.get(f).getMesh(rh.MeshType.Render);
    if (!mesh || mesh.faces().count === 0) problems.push(`rhino3dm: brep ${i} face ${f} has no mesh`);
  }
}
if (breps !== 1) problems.push(`${saved}: ${breps} breps, expected the one finished ring`);

// The casting STL of the same model.
const stl = `${workdir}/ring.stl`;
const cast = runModel(ring.filter((c) => c.command !== 'export_glb'), stl);
if (cast.status !== 0) problems.push(`vorlik model -o ring.stl exited ${cast.status}: ${cast.stdout.slice(0, 2000)}`);
else {
  problems.push(...edgeProblems(stl));
  if (admesh) problems.push(...admeshProblems(admesh, stl));
  const bytes = readFileSync(stl);
  let volume = 0;
  for (let t = 0, n = bytes.readUInt32LE(80); t < n; t++) {
    const p = [0, 1, 2].map((j) => [0, 1, 2].map((i) => bytes.readFloatLE(84 + 50 * t + 12 + 12 * j + 4 * i)));
    const [a, b, c] = p;
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  if (Math.abs(volume - finished.volume) > 0.01 * finished.volume)
    problems.push(`STL volume ${volume.toFixed(2)} against the measured ${finished.volume.toFixed(2)}`);
}

// The GLB through the Khronos validator.
const validated = spawnSync(process.execPath, [validateGlb, glb], { encoding: 'utf8' });
if (validated.status !== 0) problems.push(`gltf-validator: ${validated.stderr.trim()}`);

// A rounding too large for the head stops the batch before anything is saved.
const refused = `${workdir}/refused.3dm`;
const failing = runModel([...ring.slice(0, 6), { command: 'fillet_edges', id: '$6', edges: 'all', radius: 40 }], refused);
if (failing.status !== 2) problems.push(`a failing fillet: exit status ${failing.status}, expected 2`);
if (existsSync(refused)) problems.push(`a failing fillet still wrote ${refused}`);

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
