// check-rows.mjs <vorlik> <workdir>
//
// Rows of stones through `vorlik model`. The first batch inserts a recipe:
// the block letters "HAS" raised on a plate. The second opens that file,
// sets a row down every stroke of each letter (set_rows), a border of
// stones along a bar below the word (gems_along_curve, whose automatic
// step gives the row its beads) and a cup row on a circle (cup_row).
// rhino3dm must read every stone as a gem block, the set_rows and border
// stones with "vorlik.on" naming an object of the file, every seat cutter
// holding a stone of the file and every stone on metal held by one, the
// layer "Cutters" hidden, and no two stones overlapping.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rhino } from './summary.mjs';
import { blockNames } from './file-tables.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

function model(name, commands, open) {
  const file = `${workdir}/${name}.json`;
  const out = `${workdir}/${name}.3dm`;
  writeFileSync(file, JSON.stringify(commands));
  const args = ['model', ...(open ? ['--open', open] : []), '--run', file, '-o', out];
  const run = spawnSync(vorlik, args, { encoding: 'utf8', maxBuffer: 1 << 28 });
  if (run.status !== 0) {
    process.stderr.write(`${name}: vorlik model exited ${run.status}\n${run.stderr.slice(0, 2000)}\n${run.stdout.slice(0, 2000)}\n`);
    process.exit(1);
  }
  return { out, results: JSON.parse(run.stdout).results };
}

// Centre lines of block letters 7 mm high; each stroke a 1.6 mm band.
const H = (x) => [[[x, 0], [x, 7]], [[x + 4, 0], [x + 4, 7]], [[x, 3.5], [x + 4, 3.5]]];
const A = (x) => [[[x, 0], [x + 2, 7]], [[x + 4, 0], [x + 2, 7]], [[x + 0.8, 2.6], [x + 3.2, 2.6]]];
const S = (x) => [[[x + 3.5, 7], [x, 7], [x, 3.5], [x + 3.5, 3.5], [x + 3.5, 0], [x, 0]]];
const letters = [H(0), A(6), S(12)];
const ops = [];
const bands = [];
for (const line of letters.flat()) {
  for (let k = 0; k + 1 < line.length; k++) {
    const [a, b] = [line[k], line[k + 1]];
    const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
    const [ux, uy] = [(b[0] - a[0]) / len, (b[1] - a[1]) / len];
    const [nx, ny] = [-uy * 0.8, ux * 0.8];
    const a2 = [a[0] - ux * 0.8, a[1] - uy * 0.8];
    const b2 = [b[0] + ux * 0.8, b[1] + uy * 0.8];
    const id = `band${bands.length}`;
    bands.push(id);
    ops.push({ id, op: 'polygon', points: [[a2[0] - nx, a2[1] - ny], [b2[0] - nx, b2[1] - ny], [b2[0] + nx, b2[1] + ny], [a2[0] + nx, a2[1] + ny]] });
  }
}
ops.push({ id: 'word', op: 'boolean', operation: 'union', a: bands[0], b: bands.slice(1) });
ops.push({ id: 'base', op: 'tier', profile: 'word', offset: 1.0, thickness: 1.0 });
ops.push({ id: 'top', op: 'tier', profile: 'word', on: 'base', thickness: 0.8 });
const recipe = { name: 'HAS', metal: '14k_yellow', ops };

const first = model('plate', [{ command: 'insert_recipe', recipe, tag: 'has' }, { command: 'list' }]);
const objects = first.results[1].objects;
const tops = objects.filter((o) => o.name === 'top').sort((a, b) => a.bbox[0] - b.bbox[0]);
const base = objects.find((o) => o.name === 'base');
if (tops.length !== 3 || !base) {
  process.stderr.write(`the recipe made ${tops.length} letters and ${base ? 'a' : 'no'} plate\n`);
  process.exit(1);
}

const commands = [];
const rowsOf = [];
for (let l = 0; l < 3; l++) {
  const curves = [];
  for (const line of letters[l]) {
    commands.push({ command: 'polyline', points: line.map(([x, y]) => [x, y, 1.8]) });
    curves.push(`$${commands.length}`);
  }
  rowsOf.push(curves);
}
const setRows = [];
for (let l = 0; l < 3; l++) {
  commands.push({ command: 'set_rows', on: tops[l].id, curves: rowsOf[l] });
  setRows.push(commands.length - 1);
}
commands.push({ command: 'box', corner: [-1, -6, 0], size: [18, 2, 1] });
const frame = commands.length;
commands.push({ command: 'line', from: [0, -5, 1], to: [16, -5, 1] });
commands.push({ command: 'gems_along_curve', curve: `$${commands.length}`, size: 1, on: `$${frame}` });
const border = commands.length - 1;
commands.push({ command: 'circle', center: [8, 16, 0], radius: 2.5 });
commands.push({ command: 'cup_row', curve: `$${commands.length}`, size: 1.5 });
const cups = commands.length - 1;
const second = model('rows', commands, first.out);

for (const i of [...setRows, border, cups]) {
  const r = second.results[i];
  if (!r.ok) problems.push(`${commands[i].command} failed: ${r.error}`);
}
const borderResult = second.results[border];
if (borderResult.ok && (!borderResult.prongs || !borderResult.prongs.ok || borderResult.prongs.command !== 'row_prongs'))
  problems.push(`the border's automatic beads: ${JSON.stringify(borderResult.prongs || null).slice(0, 300)}`);
if (second.results[cups].ok && second.results[cups].pieces !== 1)
  problems.push(`cup_row made ${second.results[cups].pieces} pieces of metal`);

const rh = await rhino();
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(second.out)));
if (!file) {
  process.stderr.write(`rhino3dm cannot read ${second.out}\n`);
  process.exit(1);
}
const defs = blockNames(file);
const layers = [];
for (let i = 0; i < file.layers().count; i++) layers.push(file.layers().get(i));
const ids = new Set();
const stones = new Map();
const cutters = [];
for (let i = 0; i < file.objects().count; i++) {
  const o = file.objects().get(i);
  const a = o.attributes();
  const g = o.geometry();
  ids.add(a.id);
  const name = g.constructor.name === 'InstanceReference' ? defs.get(g.parentIdefId) || '' : '';
  if (name.startsWith('Gem ')) {
    const x = g.xform;
    stones.set(a.id, { id: a.id, on: a.getUserString('vorlik.on'), centre: [x.m03, x.m13, x.m23],
                       width: Math.hypot(x.m00, x.m10, x.m20) });
  } else if (name.startsWith('Seat cutter')) {
    cutters.push({ id: a.id, layer: layers[a.layerIndex], holds: (a.getUserString('vorlik.holds') || '').split(',') });
  }
}

const expected = new Set();
for (const i of [...setRows, border, cups]) for (const id of second.results[i].ok ? (i === cups ? second.results[i].stones : second.results[i].ids) : []) expected.add(id);
for (const id of expected) if (!stones.has(id)) problems.push(`stone ${id} of the commands is not a gem block in the file`);
for (const i of [...setRows, border]) {
  for (const id of second.results[i].ok ? second.results[i].ids : []) {
    const s = stones.get(id);
    if (!s) continue;
    const what = `${commands[i].command} stone ${id}`;
    if (!s.on || !ids.has(s.on)) problems.push(`${what}: 'vorlik.on' ${JSON.stringify(s.on)} names no object`);
    if (!cutters.some((c) => c.holds.includes(id))) problems.push(`${what} has no seat cutter`);
  }
}
for (const c of cutters) {
  if (!c.holds.some((id) => stones.has(id))) problems.push(`seat cutter ${c.id} holds no stone of the file`);
  if (c.layer.name !== 'Cutters') problems.push(`seat cutter ${c.id} on layer ${c.layer.name}`);
}
const cutterLayer = layers.find((l) => l.name === 'Cutters');
if (!cutterLayer) problems.push('no layer "Cutters"');
else if (cutterLayer.visible) problems.push('the layer "Cutters" is not hidden');
const list = [...stones.values()];
for (let i = 0; i < list.length; i++)
  for (let j = i + 1; j < list.length; j++) {
    const [a, b] = [list[i], list[j]];
    const d = Math.hypot(a.centre[0] - b.centre[0], a.centre[1] - b.centre[1], a.centre[2] - b.centre[2]);
    if (d < (a.width + b.width) / 2 - 1e-6)
      problems.push(`stones ${a.id} and ${b.id}: centres ${d.toFixed(4)} mm apart, girdles ${((a.width + b.width) / 2).toFixed(4)}`);
  }
if (stones.size < 40) problems.push(`only ${stones.size} stones in the file`);

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
