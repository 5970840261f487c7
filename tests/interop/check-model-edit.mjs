// check-model-edit.mjs <vorlik> <workdir>
//
// Edits a model through `vorlik model`: draws, adds a layer under Metal,
// copies, rotates, moves, sets an alloy and a part label, hides, renames a
// layer, deletes a layer with what is on it, and saves at versions 8 and 5.
// rhino3dm must then read the layers with their full paths, the objects on
// them, the "vorlik.metal" and "vorlik.part" strings and the hidden mode.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rhino } from './summary.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const commands = [
  { command: 'layer_add', name: 'Rings', parent: 'Metal', color: [200, 150, 40], current: true },
  { command: 'circle', center: [0, 0], radius: 8 },
  { command: 'line', from: [0, 0], to: [5, 0], layer: 'Curves', name: 'Guide' },
  { command: 'copy', ids: '$2', by: [0, 0, 3] },
  { command: 'rotate', ids: '$3', center: [0, 0], angle: 90 },
  { command: 'set', ids: '$4.copies', metal: '18K_White', name: 'Band copy', part: 'band' },
  { command: 'hide', ids: '$3' },
  { command: 'layer_add', name: 'Scrap' },
  { command: 'point', at: [9, 9], layer: 'Scrap' },
  { command: 'layer_delete', layer: 'Scrap' },
  { command: 'layer_set', layer: 'Gems', name: 'Stones', color: [1, 2, 3] },
  { command: 'move', ids: ['$2'], by: [1, 0, 0] },
  { command: 'info', ids: ['$2', '$3'] },
];
const commandFile = `${workdir}/commands.json`;
writeFileSync(commandFile, JSON.stringify(commands));

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 1e-9);
const rh = await rhino();
for (const version of ['8', '5']) {
  const out = `${workdir}/edited-v${version}.3dm`;
  const run = spawnSync(vorlik, ['model', '--run', commandFile, '-o', out, '--version', version], { encoding: 'utf8' });
  if (run.status !== 0) {
    process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
    process.exit(1);
  }
  const summary = JSON.parse(run.stdout);
  const [circleId, lineId, copyId] = [summary.results[1].id, summary.results[2].id, summary.results[3].copies[0]];
  const described = summary.results[12].objects;
  if (!near(described[0].center, [1, 0, 0])) problems.push(`info: circle centre ${described[0].center}`);
  if (described[1].hidden !== true || described[1].layer_name !== 'Curves')
    problems.push(`info: line ${JSON.stringify(described[1])}`);

  const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(out)));
  if (!file) {
    problems.push(`rhino3dm cannot read ${out}`);
    continue;
  }
  const layers = [];
  for (let i = 0; i < file.layers().count; i++) layers.push(file.layers().get(i));
  const byId = new Map(layers.map((l) => [l.id, l]));
  const fullPath = (l) => {
    const names = [l.name];
    for (let p = byId.get(l.parentLayerId), n = 0; p && n < 32; p = byId.get(p.parentLayerId), n++) names.unshift(p.name);
    return names.join('::');
  };
  const paths = layers.map(fullPath);
  if (paths.join(',') !== 'Default,Curves,Metal,Stones,Prongs,Cutters,Metal::Rings')
    problems.push(`${out}: layers ${paths.join(', ')}`);
  const rings = paths.indexOf('Metal::Rings');
  if (rings >= 0 && layers[rings].color.r !== 200) problems.push(`${out}: Rings colour ${JSON.stringify(layers[rings].color)}`);
  const stones = paths.indexOf('Stones');
  if (stones >= 0 && layers[stones].color.b !== 3) problems.push(`${out}: Stones colour ${JSON.stringify(layers[stones].color)}`);

  const objects = new Map();
  for (let i = 0; i < file.objects().count; i++) {
    const o = file.objects().get(i);
    objects.set(o.attributes().id, o);
  }
  if (objects.size !== 3) problems.push(`${out}: ${objects.size} objects, expected 3 (the Scrap point went with its layer)`);
  const circle = objects.get(circleId), line = objects.get(lineId), copy = objects.get(copyId);
  if (!circle || !line || !copy) {
    problems.push(`${out}: missing objects ${[circleId, lineId, copyId]}`);
    continue;
  }
  const enumValue = (e) => (typeof e === 'number' ? e : e.value);
  if (paths[circle.attributes().layerIndex] !== 'Metal::Rings') problems.push(`${out}: the circle is not on Metal::Rings`);
  if (!near(circle.geometry().arc().center, [1, 0, 0])) problems.push(`${out}: circle centre ${circle.geometry().arc().center}`);
  const la = line.attributes();
  if (enumValue(la.mode) !== 1) problems.push(`${out}: the line's mode is ${enumValue(la.mode)}, not hidden`);
  if (la.name !== 'Guide' || paths[la.layerIndex] !== 'Curves') problems.push(`${out}: line ${la.name} on ${paths[la.layerIndex]}`);
  const end = line.geometry().pointAtEnd;
  if (!near(end, [0, 5, 0])) problems.push(`${out}: the rotated line ends at ${end}`);
  const ca = copy.attributes();
  if (ca.getUserString('vorlik.metal') !== '18k_white') problems.push(`${out}: copy metal '${ca.getUserString('vorlik.metal')}'`);
  if (ca.getUserString('vorlik.part') !== 'band') problems.push(`${out}: copy part '${ca.getUserString('vorlik.part')}'`);
  if (ca.name !== 'Band copy' || paths[ca.layerIndex] !== 'Metal::Rings') problems.push(`${out}: copy ${ca.name} on ${paths[ca.layerIndex]}`);
  if (enumValue(ca.colorSource) !== 1) problems.push(`${out}: the copy's colour source is ${enumValue(ca.colorSource)}`);
  if (!near(copy.geometry().arc().center, [0, 0, 3])) problems.push(`${out}: copy centre ${copy.geometry().arc().center}`);
}
if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
