// check-modelled-curves.mjs <vorlik> <workdir> [admesh]
//
// Draws and edits curves by command in `vorlik model`: a square offset
// inward, two lines filleted and joined into one, a line trimmed between two
// cutters, a fair curve fitted through measured points, lettering along an
// arc, two circles united, a circle copied on a grid and two crossing
// strokes made into one solid; then saves as .3dm and as a casting STL.
// rhino3dm must read every curve with the closedness, degree and length
// the model lists with it, and the stroke as a valid closed brep; the STL must be
// closed (our edge count, admesh).
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';
import { rhino } from './summary.mjs';

const [vorlik, workdir, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

// Points measured off a wavy wire, a little noisy.
const measured = [...Array(25).keys()].map((i) => [i, 40 + 2 * Math.sin(i / 4) + ((i * 7919) % 13) * 0.004, 0]);

const commands = [
  { command: 'rectangle', corner: [0, 0], opposite: [10, 10] },
  { command: 'offset', ids: '$1', side: 'inward', distance: 1 },
  { command: 'line', from: [0, 20], to: [8, 20] },
  { command: 'line', from: [10, 22], to: [10, 30] },
  { command: 'fillet', ids: ['$3', '$4'], radius: 1, join: true },
  { command: 'line', from: [20, 0], to: [30, 0] },
  { command: 'line', from: [23, -2], to: [23, 2] },
  { command: 'line', from: [27, -2], to: [27, 2] },
  { command: 'trim', id: '$6', cutters: ['$7', '$8'], pick: [25, 0] },
  { command: 'curve_fit', points: measured, tolerance: 0.05 },
  { command: 'arc', center: [50, 0], start: [60, 0], end: [40, 0] },
  { command: 'text', text: 'AB', along: '$11', height: 2 },
  { command: 'circle', center: [0, 60], radius: 3 },
  { command: 'circle', center: [4, 60], radius: 3 },
  { command: 'curve_boolean', ids: ['$13', '$14'], operation: 'union' },
  { command: 'circle', center: [0, 80], radius: 1 },
  { command: 'array_grid', ids: '$16', counts: [3, 1], spacing: [5, 0] },
  { command: 'line', from: [20, 60], to: [30, 60] },
  { command: 'line', from: [25, 55], to: [25, 65] },
  { command: 'stroke', ids: ['$18', '$19'], width: 1, thickness: 1 },
];

function runModel(batch, output) {
  const file = `${output}.commands.json`;
  writeFileSync(file, JSON.stringify(batch));
  return spawnSync(vorlik, ['model', '--run', file, '-o', output], { encoding: 'utf8', maxBuffer: 1 << 26 });
}

const saved = `${workdir}/curves.3dm`;
const run = runModel([...commands, { command: 'list' }], saved);
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 6000)}\n`);
  process.exit(1);
}
const results = JSON.parse(run.stdout).results;
const at = (n) => results[n - 1];
for (let n = 1; n <= commands.length; n++)
  if (at(n).ok !== true) problems.push(`command ${n} (${commands[n - 1].command}): ${JSON.stringify(at(n)).slice(0, 400)}`);

// What the commands made, as the model lists it.
const listed = results[commands.length].objects ?? [];
const described = new Map(listed.filter((o) => o.type === 'curve').map((o) => [o.id, o]));
const checks = [
  [2, (o) => o.closed && Math.abs(o.length - 32) < 1e-6, 'the inward offset, a closed square of side 8'],
  [5, (o) => !o.closed && o.length > 8 && o.length < 20, 'the filleted pair joined into one open curve'],
  [15, (o) => o.closed && o.length > 2 * Math.PI * 3, 'the union of two circles, one closed outline'],
];
for (const [n, ok, what] of checks) {
  const o = described.get(at(n).id);
  if (!o || !ok(o)) problems.push(`${what}: ${JSON.stringify(o)}`);
}
if ((at(9).ids ?? []).length !== 2) problems.push(`trim between two cutters: ${JSON.stringify(at(9).ids)}`);
if (at(12).letters !== 2) problems.push(`text along the arc: letters ${at(12).letters}`);
if ((at(17).ids ?? []).length !== 2) problems.push(`array_grid [3, 1]: ${JSON.stringify(at(17).ids)}`);
if (at(20).mesh) problems.push('the solid stroke fell back to a mesh');

// A curve's length from 20,000 points evenly spaced in its domain (rhino3dm
// offers no length): within a thousandth for these curves.
function sampledLength(curve) {
  const [t0, t1] = curve.domain;
  let sum = 0;
  let last = curve.pointAt(t0);
  for (let i = 1; i <= 20000; i++) {
    const p = curve.pointAt(t0 + ((t1 - t0) * i) / 20000);
    sum += Math.hypot(p[0] - last[0], p[1] - last[1], p[2] - last[2]);
    last = p;
  }
  return sum;
}

// rhino3dm reads every curve as the model described it, and the stroke as a
// valid closed brep.
const rh = await rhino();
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
if (!file) problems.push(`rhino3dm cannot read ${saved}`);
let breps = 0;
let curves = 0;
for (let i = 0; file && i < file.objects().count; i++) {
  const object = file.objects().get(i);
  const geometry = object.geometry();
  const id = object.attributes().id;
  if (geometry instanceof rh.Brep) {
    breps += 1;
    if (!geometry.isValid) problems.push(`rhino3dm: brep ${id} is not valid`);
    if (!geometry.isSolid) problems.push(`rhino3dm: brep ${id} is not a closed solid`);
    continue;
  }
  if (!(geometry instanceof rh.Curve)) continue;
  curves += 1;
  const mine = described.get(id);
  if (!mine) {
    problems.push(`rhino3dm: curve ${id} (${geometry.constructor.name}) is not one the model listed`);
    continue;
  }
  if (!geometry.isValid) problems.push(`rhino3dm: curve ${id} is not valid`);
  if (geometry.isClosed !== mine.closed) problems.push(`rhino3dm: curve ${id} closed ${geometry.isClosed}, ours ${mine.closed}`);
  const length = sampledLength(geometry);
  if (Math.abs(length - mine.length) > 1e-3 * Math.max(1, mine.length))
    problems.push(`rhino3dm: curve ${id} length ${length}, ours ${mine.length}`);
  if (geometry.degree !== mine.degree) problems.push(`rhino3dm: curve ${id} degree ${geometry.degree}, ours ${mine.degree}`);
}
if (breps !== 1) problems.push(`${saved}: ${breps} breps, expected the one solid stroke`);
if (curves !== described.size) problems.push(`${saved}: rhino3dm read ${curves} curves, the model listed ${described.size}`);

// The casting STL of the same model: the stroke's metal, closed.
const stl = `${workdir}/curves.stl`;
const cast = runModel(commands, stl);
if (cast.status !== 0) problems.push(`vorlik model -o curves.stl exited ${cast.status}: ${cast.stdout.slice(0, 2000)}`);
else {
  problems.push(...edgeProblems(stl));
  if (admesh) problems.push(...admeshProblems(admesh, stl));
}

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
