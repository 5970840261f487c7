// check-shaped-ring.mjs <vorlik> <workdir> <solitaire recipe> [admesh]
//
// Shapes and sizes by command in `vorlik model`: a US 7 solitaire ring
// inserted from its recipe, measured, resized to US 9 and measured again;
// a band bent; a stone arrayed along a curve; a plate given a rim and
// carved. Saved as .3dm, rhino3dm must read the stones at their moved
// places and every solid as a valid closed brep; the casting STL must be
// closed (our edge count, admesh).
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';
import { rhino } from './summary.mjs';

const [vorlik, workdir, recipePath, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const recipe = JSON.parse(readFileSync(recipePath, 'utf8'));
function runModel(batch, output, open) {
  const file = `${output}.commands.json`;
  writeFileSync(file, JSON.stringify(batch));
  const args = ['model', ...(open ? ['--open', open] : []), '--run', file, ...(output.endsWith('.json') ? [] : ['-o', output])];
  return spawnSync(vorlik, args, { encoding: 'utf8', maxBuffer: 1 << 28 });
}
function results(run, what) {
  if (run.status !== 0) {
    process.stderr.write(`${what}: vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
    process.exit(1);
  }
  return JSON.parse(run.stdout).results;
}
const axisDistance = (box) => Math.hypot((box[0] + box[3]) / 2, (box[2] + box[5]) / 2);

// 1. The ring as its recipe builds it: measured, and its stones listed.
const ring = `${workdir}/ring.3dm`;
const first = results(runModel([{ command: 'insert_recipe', recipe }, { command: 'ring_size' }, { command: 'list' }], ring), 'inserting');
const measured = first[1];
if (measured.size_us !== 7) problems.push(`the solitaire measures ${JSON.stringify(measured)}, not US 7`);
const stonesBefore = first[2].objects.filter((o) => o.type === 'block');
if (stonesBefore.length === 0) problems.push('the solitaire has no stones as blocks');
const centre = stonesBefore.reduce((a, b) => (axisDistance(b.bbox) > axisDistance(a.bbox) ? b : a), stonesBefore[0]);

// 2. Resized to US 9 (its stones carried), measured again; then shaped.
const shaped = `${workdir}/shaped.3dm`;
const batch = [
  { command: 'ring_size', size: 9 },
  { command: 'ring_size' },
  { command: 'torus', center: [60, 0, 0], major_radius: 9.5, minor_radius: 1 },
  { command: 'bend', ids: '$3', axis_start: [50, -12, 0], axis_end: [50, 12, 0], angle: 30 },
  { command: 'line', from: [0, 40, 0], to: [20, 40, 0] },
  { command: 'array_curve', ids: stonesBefore[0].id, curve: '$5', count: 4, base: stonesBefore[0].bbox.slice(0, 3) },
  { command: 'box', corner: [40, 40, 0], size: [20, 20, 2] },
  { command: 'circle', center: [50, 50, 2], radius: 5 },
  { command: 'circle', center: [50, 50, 2], radius: 2 },
  { command: 'carve', id: '$7', curves: ['$8', '$9'] },
  { command: 'circle', center: [80, 50, 0], radius: 5 },
  { command: 'rim', ids: ['$11'], floor: 0.3 },
  { command: 'list' },
  { command: 'export_stl', path: `${workdir}/shaped.stl` },
];
const after = results(runModel(batch, shaped, ring), 'shaping');
for (let n = 0; n < batch.length; n++)
  if (after[n].ok !== true) problems.push(`${batch[n].command}: ${JSON.stringify(after[n]).slice(0, 400)}`);
const resized = after[0];
if (resized.now?.size_us !== 9) problems.push(`resized to ${JSON.stringify(resized.now)}`);
const remeasured = after[1].inner_diameter;
if (!(Math.abs(remeasured - 18.945) <= 0.01)) problems.push(`re-measured inner diameter ${remeasured}, expected 18.945 ± 0.01`);
const listed = after[batch.length - 2].objects;
const centreAfter = listed.find((o) => o.id === centre.id);
const moved = centreAfter ? axisDistance(centreAfter.bbox) - axisDistance(centre.bbox) : NaN;
const expected = (resized.now.inner_diameter - resized.was.inner_diameter) / 2;
if (!(Math.abs(moved - expected) < 2e-3 && Math.abs(moved - 0.813) < 0.02))
  problems.push(`the centre stone moved ${moved} mm from the finger axis, expected ${expected} (about 0.813)`);
// The stone stands off the curve, so all four places get a copy.
if ((after[5].ids ?? []).length !== 4) problems.push(`array_curve count 4: ${JSON.stringify(after[5].ids)}`);
if (after[9].loops !== 2) problems.push(`the carved "O": loops ${after[9].loops}`);

// rhino3dm: the stones where the model lists them, every solid a valid
// closed brep.
const rh = await rhino();
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(shaped)));
if (!file) problems.push(`rhino3dm cannot read ${shaped}`);
const byId = new Map(listed.map((o) => [o.id, o]));
let instances = 0;
let breps = 0;
for (let i = 0; file && i < file.objects().count; i++) {
  const object = file.objects().get(i);
  const geometry = object.geometry();
  const id = object.attributes().id;
  if (geometry instanceof rh.InstanceReference) {
    const mine = byId.get(id);
    if (!mine) continue;  // a block member
    instances += 1;
    const x = geometry.xform.toFloatArray(true);  // row-major
    const origin = [x[3], x[7], x[11]];
    const box = mine.bbox;
    const inside = [0, 1, 2].every((k) => origin[k] >= box[k] - 1e-3 && origin[k] <= box[k + 3] + 1e-3);
    if (!inside) problems.push(`rhino3dm: stone ${id} placed at ${origin}, outside its listed box ${box}`);
  } else if (geometry instanceof rh.Brep) {
    breps += 1;
    if (!geometry.isValid) problems.push(`rhino3dm: brep ${id} is not valid`);
    if (!geometry.isSolid) problems.push(`rhino3dm: brep ${id} is not a closed solid`);
  }
}
if (instances !== listed.filter((o) => o.type === 'block').length)
  problems.push(`rhino3dm read ${instances} stones, the model lists ${listed.filter((o) => o.type === 'block').length}`);
if (breps < 4) problems.push(`rhino3dm read ${breps} breps: the ring, the bent band, the carved plate and the rim at least`);

// The casting STL the batch exported.
problems.push(...edgeProblems(`${workdir}/shaped.stl`));
if (admesh) problems.push(...admeshProblems(admesh, `${workdir}/shaped.stl`));

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
