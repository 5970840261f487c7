// check-stone-commands.mjs <vorlik> <workdir>
//
// Stones set on a plate from insert_recipe through `vorlik model`: four
// placed with their automatic prongs, one fitted into the gap between
// them, one slid and one moved (its beads follow it). rhino3dm must read
// the saved file's stones on the plate, every bead and seat holding stones
// that are there, and the cutters' layer hidden; `vorlik stone-map` of the
// file must draw its five stones.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rhino } from './summary.mjs';
import { blockNames, layersByIndex } from './file-tables.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const recipe = {
  metal: '18k_yellow',
  ops: [
    { op: 'shape', id: 'disc', type: 'circle', width: 20, height: 20 },
    { op: 'tier', id: 'slab', profile: 'disc', thickness: 2 },
  ],
};
const saved = `${workdir}/stones.3dm`;
const commands = [
  { command: 'insert_recipe', recipe, tag: 'plate' },
  { command: 'gem', on: '$1.added.0', size: 1.5,
    stones: [{ at: [-3, 0, 2] }, { at: [3, 0, 2] }, { at: [0, 3, 2] }, { at: [0, -3, 2] }] },
  { command: 'gem_fit', on: '$1.added.0', at: [0, 0, 2] },
  { command: 'slide_stones', ids: ['$2.ids.0'], by: [-2, 0, 0] },
  { command: 'move', ids: ['$2.ids.1'], by: [0.5, 0, 0] },
];
writeFileSync(`${workdir}/commands.json`, JSON.stringify(commands));
const run = spawnSync(vorlik, ['model', '--run', `${workdir}/commands.json`, '-o', saved],
                      { encoding: 'utf8', maxBuffer: 1 << 26 });
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
  process.exit(1);
}
const results = JSON.parse(run.stdout).results;
results.forEach((r, i) => { if (r.ok !== true) problems.push(`command ${i}: ${JSON.stringify(r).slice(0, 400)}`); });
const [inserted, placed, fitted, slid, moved] = results;
const plate = inserted.added[0];
if (placed.ids?.length !== 4 || placed.prongs?.ok !== true || !(placed.prongs?.prongs?.length > 0))
  problems.push(`gem: ${JSON.stringify(placed).slice(0, 400)}`);
if (!(fitted.size >= 0.8) || fitted.prongs?.ok !== true) problems.push(`gem_fit: ${JSON.stringify(fitted).slice(0, 400)}`);
if (!(slid.moved > 0) || slid.on !== plate) problems.push(`slide_stones: ${JSON.stringify(slid).slice(0, 400)}`);
if (!moved.follow || !(moved.follow.new_prongs > 0) || moved.follow.detached?.length !== 0)
  problems.push(`move: no beads followed: ${JSON.stringify(moved.follow ?? null).slice(0, 400)}`);
const stones = [...placed.ids, fitted.id];

// --- the saved file as rhino3dm reads it ------------------------------------------
const rh = await rhino();
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
if (!file) {
  problems.push(`rhino3dm cannot read ${saved}`);
} else {
  const layers = layersByIndex(file);
  const definitions = blockNames(file);
  const ids = new Set();
  const found = { stones: 0, beads: 0, seats: 0 };
  const holders = [];
  const kinds = new Map();
  for (let i = 0; i < file.objects().count; i++) {
    const o = file.objects().get(i);
    const a = o.attributes();
    ids.add(a.id);
    const g = o.geometry();
    if (!(g instanceof rh.InstanceReference)) continue;
    const block = definitions.get(g.parentIdefId) ?? '';
    if (block.startsWith('Gem ')) {
      found.stones++;
      if (!stones.includes(a.id)) problems.push(`stone ${a.id} is not one the commands placed`);
      if (a.getUserString('vorlik.on') !== plate) problems.push(`stone ${a.id}: vorlik.on ${a.getUserString('vorlik.on')}`);
      if (layers.get(a.layerIndex)?.name !== 'Gems') problems.push(`stone ${a.id} not on Gems`);
    } else if (block.startsWith('Bead prong d')) {
      found.beads++;
      holders.push([a.id, a.getUserString('vorlik.holds')]);
      kinds.set(a.id, block);
    } else if (block.startsWith('Seat cutter')) {
      found.seats++;
      holders.push([a.id, a.getUserString('vorlik.holds')]);
      kinds.set(a.id, block);
      if (layers.get(a.layerIndex)?.visible !== false) problems.push(`seat cutter ${a.id}: its layer is shown`);
    }
  }
  if (found.stones !== 5) problems.push(`${found.stones} stones read back, expected 5`);
  if (!(found.beads > 0) || !(found.seats > 0)) problems.push(`read back ${JSON.stringify(found)}`);
  for (const [id, holds] of holders) {
    const list = (holds ?? '').split(',').filter((s) => s);
    // Re-pronging may leave a gap bead holding none; a seat always holds its stone.
    const needsOne = kinds.get(id).startsWith('Seat cutter');
    if ((needsOne && !list.length) || list.some((s) => !ids.has(s) || !stones.includes(s)))
      problems.push(`holder ${id} holds ${holds} (${kinds.get(id)})`);
  }
}

// --- the stone map of the file ------------------------------------------------------
const map = spawnSync(vorlik, ['stone-map', saved, '--views', 'top', '-o', `${workdir}/map.png`], { encoding: 'utf8' });
if (map.status !== 0) problems.push(`stone-map exited ${map.status}: ${map.stderr}`);
else if (!map.stdout.includes('top: 5 stones')) problems.push(`stone-map: ${map.stdout.slice(0, 300)}`);

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
