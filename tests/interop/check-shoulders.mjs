// check-shoulders.mjs <vorlik> <workdir> [admesh]
//
// A signet by command in `vorlik model`: a US 7 band from the recipe op, an
// oval head outline 11 x 8 mm at z 14, and necked shoulders lofted from the
// band up to it with a wall to z 13.5 and hollowed under the head.
// Joined to the trimmed band, the shoulders must be one closed piece from the
// band's bottom to the wall's top, one undo step named "Shoulders", with no
// construction curve left behind, and the casting STL must be closed (our
// edge count, admesh). Paved in rows, the stones must be set in rows round
// the neck in the same one undo step, and rhino3dm must read the saved file
// with the stones as gem blocks.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';
import { rhino } from './summary.mjs';
import { blockNames } from './file-tables.mjs';

const [vorlik, workdir, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const outline = [];
for (let k = 0; k < 16; k++) {
  const a = (2 * Math.PI * k) / 16;
  outline.push([5.5 * Math.cos(a), 4 * Math.sin(a), 14]);
}
const signet = [
  { command: 'insert_recipe', recipe: { name: 'band', metal: '18k_yellow', ops: [{ id: 'shank', op: 'ring_shank', size: 7 }] } },
  { command: 'delete', ids: ['$1.added.1'] },
  { command: 'curve_through', points: outline, closed: true },
  { command: 'shoulders', shank: '$1.added.0', outline: '$3', top_z: 11, wall_top: 13.5, curve: 1.6, hollow: true },
  { command: 'history' },
  { command: 'list' },
];
const paved = signet.map((c) => (c.command === 'shoulders' ? { ...c, pave: { size: 1.5 } } : c));

function runModel(commands, output) {
  const file = `${output}.commands.json`;
  writeFileSync(file, JSON.stringify(commands));
  return spawnSync(vorlik, ['model', '--run', file, '-o', output], { encoding: 'utf8', maxBuffer: 1 << 26 });
}

// The paved signet, saved as .3dm.
const saved = `${workdir}/signet.3dm`;
const run = runModel(paved, saved);
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 6000)}\n`);
  process.exit(1);
}
const pavedResults = JSON.parse(run.stdout).results;
const rows = pavedResults[3].paved;
if (!rows || rows.layout !== 'rows') problems.push(`not paved in rows: ${JSON.stringify(pavedResults[3]).slice(0, 800)}`);
else {
  if (!(rows.rows >= 2)) problems.push(`${rows.rows} rows laid`);
  if (!(rows.stones >= 20)) problems.push(`${rows.stones} stones set`);
  if (rows.plan !== false) problems.push('paved in plan mode');
  const counted = Object.values(rows.sizes).reduce((a, b) => a + b, 0);
  if (counted !== rows.stones) problems.push(`sizes count ${counted} stones of ${rows.stones}`);
}
if (pavedResults[4].undo[0] !== 'Shoulders' || pavedResults[4].undo[1] !== 'curve_through')
  problems.push(`paved: undo steps ${JSON.stringify(pavedResults[4].undo)}, expected one "Shoulders" step`);

// rhino3dm reads the file: the stones are gem block instances.
const rh = await rhino();
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
if (!file) problems.push(`rhino3dm cannot read ${saved}`);
else {
  const names = blockNames(file);
  let gems = 0;
  for (let i = 0; i < file.objects().count; i++) {
    const g = file.objects().get(i).geometry();
    if (g instanceof rh.InstanceReference && (names.get(g.parentIdefId) || '').startsWith('Gem ')) gems += 1;
  }
  if (rows && gems !== rows.stones) problems.push(`rhino3dm reads ${gems} gem blocks, expected ${rows.stones}`);
}

// The same signet joined, not paved: its casting STL.
const stl = `${workdir}/signet.stl`;
const cast = runModel(signet, stl);
if (cast.status !== 0) {
  process.stderr.write(`vorlik model -o signet.stl exited ${cast.status}\n${cast.stdout.slice(0, 4000)}\n`);
  process.exit(1);
}
const results = JSON.parse(cast.stdout).results;
const shoulders = results[3];
// The power profile hollows a straight shaft from the top of the neck.
if (shoulders.hollow_from_z !== 11) problems.push(`hollow_from_z ${shoulders.hollow_from_z}, expected 11`);
if ('liner_windows' in shoulders) problems.push(`a shaft reports liner_windows ${shoulders.liner_windows}`);
if (typeof shoulders.band !== 'string') problems.push(`the trimmed band's id is not reported: ${JSON.stringify(shoulders)}`);
if (shoulders.wall_top !== 13.5) problems.push(`wall_top ${shoulders.wall_top}`);
const history = results[4];
if (history.undo[0] !== 'Shoulders' || history.undo[1] !== 'curve_through')
  problems.push(`undo steps ${JSON.stringify(history.undo)}, expected one "Shoulders" step`);
const objects = results[5].objects;
const curves = objects.filter((o) => o.type === 'curve');
if (curves.length !== 1) problems.push(`${curves.length} curves left, expected only the head's outline`);
const piece = objects.find((o) => o.id === shoulders.id);
if (!piece) problems.push(`the shoulders ${shoulders.id} are not in the model`);
else {
  if (!piece.closed) problems.push(`the shoulders are not closed: ${JSON.stringify(piece).slice(0, 400)}`);
  const [, , zmin, , , zmax] = piece.bbox;
  if (Math.abs(zmax - 13.5) > 0.05) problems.push(`the shoulders reach z ${zmax}, expected the wall's top 13.5`);
  if (Math.abs(zmin + 10.55) > 0.05) problems.push(`the shoulders start at z ${zmin}, expected the band's bottom`);
}
if (objects.length !== 2) problems.push(`${objects.length} objects, expected the joined ring and the outline`);
problems.push(...edgeProblems(stl));
if (admesh) problems.push(...admeshProblems(admesh, stl));

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
