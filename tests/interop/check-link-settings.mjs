// check-link-settings.mjs <vorlik> <workdir>
//
// A file rhino3dm writes (a 28 x 10 x 2 brep plate, six 1.5 mm stones on it
// with no links, two claws drawn as plain meshes round the first stone) is
// opened in `vorlik model`: link_settings recognises the claws and puts the
// stones on the plate; seats, prongs, head, bezel and reprong then give the
// other stones their cutter, claws, head, bezel and beads. rhino3dm must
// read the saved file's blocks and every vorlik.* link: holders holding
// their stones, stones on the plate, setting records without the commands'
// own keys, the cutter layer hidden.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rhino } from './summary.mjs';
import { blockNames, boxMesh, layersByIndex } from './file-tables.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });
const rh = await rhino();

function attributes(layer, name = '') {
  const a = new rh.ObjectAttributes();
  a.layerIndex = layer;
  if (name) a.name = name;
  return a;
}

function placed(x, y, z, s) {
  const t = rh.Transform.identity();
  t.m00 = s; t.m11 = s; t.m22 = s;
  t.m03 = x; t.m13 = y; t.m23 = z;
  return t;
}

// --- the file rhino3dm writes: stones and drawn claws, no links ---------------
const f = new rh.File3dm();
for (const [name, r, g, b] of [['Metal', 214, 168, 66], ['Gems', 120, 170, 230]])
  f.layers().addLayer(name, { r, g, b, a: 255 });
const plate = f.objects().addBrep(rh.Brep.createFromBox(new rh.Box(new rh.BoundingBox([0, 0, 0], [28, 10, 2]))),
  attributes(0, 'Plate'));
const gemDef = f.instanceDefinitions().get(f.instanceDefinitions().add(
  'Gem Round Brilliant', '', '', '', [0, 0, 0], [boxMesh(rh, [-0.5, -0.5, -0.6], [0.5, 0.5, 0.2])], [attributes(1)])).id;
// Kept off the middle of the plate, where its faces' diagonals run.
const xs = [3, 7, 10.5, 18, 22, 25.5];
const stones = xs.map((x) =>
  f.objects().addInstanceObject(new rh.InstanceReference(gemDef, placed(x, 5, 2.05, 1.5)),
    attributes(1, 'Round 1.50 mm')));
// Two claws facing across the first stone, each biting 0.1 mm over it.
const claws = [-1, 1].map((side) => {
  const x = xs[0] + side * 0.9;
  return f.objects().addMesh(boxMesh(rh, [x - 0.25, 4.75, 1.5], [x + 0.25, 5.25, 2.5]), attributes(0, 'Claw'));
});
const options = new rh.File3dmWriteOptions();
options.version = 8;
const source = `${workdir}/drawn.3dm`;
writeFileSync(source, f.toByteArrayOptions(options));

// --- the commands --------------------------------------------------------------
const [A, B, C, D, E, F] = stones;
const commands = [
  { command: 'link_settings' },
  { command: 'seats', ids: [B], metal: plate },
  { command: 'prongs', ids: [C], layer: 'Metal', join: true },
  { command: 'head', ids: [D] },
  { command: 'bezel', ids: [E] },
  { command: 'reprong', ids: [F] },
];
const commandFile = `${workdir}/commands.json`;
writeFileSync(commandFile, JSON.stringify(commands));
const saved = `${workdir}/linked.3dm`;
const run = spawnSync(vorlik, ['model', '--open', source, '--run', commandFile, '-o', saved], { encoding: 'utf8' });
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
  process.exit(1);
}
const results = JSON.parse(run.stdout).results;
results.forEach((r, i) => { if (r.ok !== true) problems.push(`command ${i}: ${JSON.stringify(r).slice(0, 400)}`); });
const [linked, seats, prongs, head, bezel, reprong] = results;
if (linked.prongs !== 2 || linked.on_surface !== 6 || linked.held !== 1)
  problems.push(`link_settings: ${linked.summary}`);

// --- what rhino3dm reads back ------------------------------------------------------
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
if (!file) {
  problems.push(`rhino3dm cannot read ${saved}`);
} else {
  const layers = layersByIndex(file);
  const blocks = blockNames(file);
  const objects = new Map();
  for (let i = 0; i < file.objects().count; i++) {
    const o = file.objects().get(i);
    const a = o.attributes();
    const strings = {};
    for (const k of ['vorlik.on', 'vorlik.holds', 'vorlik.holder', 'vorlik.setting']) {
      const v = a.getUserString(k);
      if (v) strings[k] = v;
    }
    const g = o.geometry();
    const block = g instanceof rh.InstanceReference ? blocks.get(g.parentIdefId) : undefined;
    objects.set(a.id, { name: a.name, layer: layers.get(a.layerIndex)?.name, block, strings });
  }
  const holding = (stone) => [...objects.entries()].filter(([, o]) => o.strings['vorlik.holds'] === stone);
  const want = (ok, what) => { if (!ok) problems.push(what); };

  for (const claw of claws) want(objects.get(claw)?.strings['vorlik.holds'] === A, `drawn claw ${claw} holds A`);
  stones.forEach((s, i) => want(objects.get(s)?.strings['vorlik.on'] === plate, `stone ${i} on the plate`));

  const [cutterId, cutter] = holding(B).find(([, o]) => o.block?.startsWith('Seat cutter w1.50 ')) ?? [];
  want(cutter && cutterId === seats.id && cutter.layer === 'Cutters', `B's seat cutter: ${JSON.stringify(cutter)}`);
  const cutters = [...layers.values()].find((l) => l.name === 'Cutters');
  want(cutters && cutters.visible === false, 'the Cutters layer is hidden');

  const settingsSeen = [];
  const checkSetting = (id, kind, stone) => {
    const o = objects.get(id);
    let record = {};
    try { record = JSON.parse(o?.strings['vorlik.setting'] ?? '{}'); } catch { record = {}; }
    settingsSeen.push(record);
    want(record.kind === kind && typeof record.group === 'string' && record.group.length > 0,
      `${kind} ${id}: setting ${o?.strings['vorlik.setting']}`);
    want(o?.strings['vorlik.holds'] === stone, `${kind} ${id} holds its stone: ${JSON.stringify(o?.strings)}`);
    return o;
  };
  want(prongs.ids?.length === 4, `four claws round C: ${JSON.stringify(prongs.ids)}`);
  for (const id of prongs.ids ?? []) {
    const o = checkSetting(id, 'prongs', C);
    want(o?.block === 'Bead prong d0.60 h0.42 e0.40' && o?.layer === 'Metal', `claw ${id}: ${JSON.stringify(o)}`);
  }
  for (const id of head.ids ?? []) want(checkSetting(id, 'head', D)?.name === 'Head', `head ${id} named Head`);
  for (const id of bezel.ids ?? []) want(checkSetting(id, 'bezel', E)?.name === 'Bezel', `bezel ${id} named Bezel`);
  want(objects.get(D)?.strings['vorlik.holder'] === 'head', "D's holder is its head");
  want(objects.get(E)?.strings['vorlik.holder'] === 'bezel', "E's holder is its bezel");
  want(!objects.get(C)?.strings['vorlik.holder'], 'claws give C no holder text');
  for (const record of settingsSeen)
    for (const key of ['command', 'ids', 'id', 'layer', 'join', 'preview', 'dry_run'])
      want(!(key in record), `a setting record holds '${key}'`);

  want(reprong.prongs?.length > 0, `reprong made no beads: ${reprong.summary}`);
  for (const id of reprong.prongs ?? []) {
    const o = objects.get(id);
    want(o?.block?.startsWith('Bead prong d') && o?.layer === 'Prongs' &&
      (o?.strings['vorlik.holds'] ?? '').split(',').includes(F), `F's bead ${id}: ${JSON.stringify(o)}`);
  }
  want(holding(F).some(([, o]) => o.block?.startsWith('Seat cutter')), "F's seat cutter");
}

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
