// check-curve-validity.mjs <vorlik> <workdir>
//
// The drawing commands keep only curves that rhino3dm calls valid. Curves
// just past its tolerances are drawn, saved and must read there as valid;
// curves just short of them must be refused by `vorlik model` with "those
// points do not make a valid curve", and rhino3dm, given the same curve,
// must call it invalid too.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rhino } from './summary.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });
const rh = await rhino();

const run = (commands, out) => {
  const file = `${workdir}/commands.json`;
  writeFileSync(file, JSON.stringify(commands));
  const args = ['model', '--run', file];
  if (out) args.push('-o', out);
  return spawnSync(vorlik, args, { encoding: 'utf8' });
};

// Kept: each must come back valid from the saved file.
const kept = [
  { command: 'circle', center: [0, 0], radius: 3e-10 },
  { command: 'circle', center: [1000, 0], radius: 1e6 - 1000 },
  { command: 'line', from: [0, 0], to: [1e-9, 0] },
  { command: 'polyline', points: [[0, 0], [3e-10, 0], [1, 1]] },
  { command: 'polyline', points: [[1000, 0], [1000.000000001, 0], [1001, 1]] },
  { command: 'curve_through', points: [[5, 5, 5], [5, 5, 5.000000001]] },
  { command: 'ellipse', center: [0, 0], x_radius: 1e-12, y_radius: 1e-12 },
];
const out = `${workdir}/kept.3dm`;
const saved = run(kept, out);
if (saved.status !== 0) {
  problems.push(`kept curves: vorlik model exited ${saved.status}: ${saved.stderr}${saved.stdout.slice(0, 2000)}`);
} else {
  const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(out)));
  const objects = file.objects();
  if (objects.count !== kept.length) problems.push(`kept curves: rhino3dm read ${objects.count} objects`);
  for (let i = 0; i < objects.count; i++) {
    const geometry = objects.get(i).geometry();
    if (!geometry.isValid) problems.push(`kept curve ${i + 1} (${geometry.constructor.name}) is not valid in rhino3dm`);
  }
}

// Refused: vorlik refuses each, and rhino3dm calls the same curve invalid.
const refused = [
  [{ command: 'polyline', points: [[0, 0], [2e-10, 0], [1, 1]] }, () => new rh.PolylineCurve([[0, 0, 0], [2e-10, 0, 0], [1, 1, 0]])],
  [{ command: 'polyline', points: [[1000, 0], [1000.0000000003, 0], [1001, 1]] },
    () => new rh.PolylineCurve([[1000, 0, 0], [1000.0000000003, 0, 0], [1001, 1, 0]])],
  [{ command: 'curve_through', points: [[1, 1, 1], [1, 1, 1.0000000000001]] },
    () => new rh.LineCurve([1, 1, 1], [1, 1, 1.0000000000001])],
];
for (const [command, same] of refused) {
  const r = run([command]);
  const summary = JSON.parse(r.stdout || '{}');
  const error = summary.results?.at(-1)?.error ?? '';
  if (r.status !== 2 || !error.endsWith('those points do not make a valid curve'))
    problems.push(`${JSON.stringify(command)}: status ${r.status}, ${error || r.stderr}`);
  if (same().isValid) problems.push(`${JSON.stringify(command)}: rhino3dm calls it valid`);
}

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
