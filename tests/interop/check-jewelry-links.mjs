// check-jewelry-links.mjs <vorlik> <workdir> <glb-validate.mjs> [admesh]
//
// A file rhino3dm writes (a 10 x 10 x 2 mesh plate, two stones on it, a
// bead prong holding both, two 1 x 1 mm seat cutters 1.5 mm into the
// plate, a head with its setting holding one stone) is opened in
// `vorlik model`: stones are copied in groups, mirrored and moved. The
// plate's display STL must be one closed shell with both seats cut
// (197 mm3), the GLB must pass the Khronos validator, and rhino3dm must
// read the copies' links pointing at the other copies.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';
import { rhino } from './summary.mjs';
import { boxMesh } from './file-tables.mjs';

const [vorlik, workdir, validateGlb, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });
const rh = await rhino();

function attributes(layer, strings = {}, name = '') {
  const a = new rh.ObjectAttributes();
  a.layerIndex = layer;
  if (name) a.name = name;
  for (const [k, v] of Object.entries(strings)) a.setUserString(k, v);
  return a;
}

function placed(x, y, z, s) {
  const t = rh.Transform.identity();
  t.m00 = s; t.m11 = s; t.m22 = s;
  t.m03 = x; t.m13 = y; t.m23 = z;
  return t;
}

// --- the file rhino3dm writes --------------------------------------------------
const f = new rh.File3dm();
for (const [name, r, g, b] of [['Metal', 214, 168, 66], ['Gems', 120, 170, 230], ['Prongs', 190, 140, 50],
                               ['Cutters', 220, 60, 60]])
  f.layers().addLayer(name, { r, g, b, a: 255 });
const plate = f.objects().addMesh(boxMesh(rh, [0, 0, 0], [10, 10, 2]), attributes(0));
const gemDef = f.instanceDefinitions().get(f.instanceDefinitions().add(
  'Gem Round Brilliant', '', '', '', [0, 0, 0], [boxMesh(rh, [-0.5, -0.5, -0.6], [0.5, 0.5, 0.2])], [attributes(1)])).id;
const beadDef = f.instanceDefinitions().get(f.instanceDefinitions().add(
  'Bead prong d0.80 h0.50 e0.20', '', '', '', [0, 0, 0], [boxMesh(rh, [-0.4, -0.4, -0.2], [0.4, 0.4, 0.5])],
  [attributes(2)])).id;
const stoneA = f.objects().addInstanceObject(new rh.InstanceReference(gemDef, placed(2.5, 2.5, 2.1, 1.5)),
  attributes(1, { 'vorlik.on': plate, 'vorlik.holder': 'head' }, 'Round 1.50 mm'));
const stoneB = f.objects().addInstanceObject(new rh.InstanceReference(gemDef, placed(6.5, 6.5, 2.1, 1.5)),
  attributes(1, { 'vorlik.on': plate }, 'Round 1.50 mm'));
const prong = f.objects().addInstanceObject(new rh.InstanceReference(beadDef, placed(4.5, 4.5, 2, 1)),
  attributes(2, { 'vorlik.holds': `${stoneA},${stoneB}` }, 'Prong'));
f.objects().addMesh(boxMesh(rh, [2, 2, 0.5], [3, 3, 3]), attributes(3, { 'vorlik.holds': stoneA }, 'Seat cutter'));
f.objects().addMesh(boxMesh(rh, [6, 6, 0.5], [7, 7, 3]), attributes(3, { 'vorlik.holds': stoneB }, 'Seat cutter'));
const head = f.objects().addMesh(boxMesh(rh, [20, 0, 0], [22, 2, 1]), attributes(0, {
  'vorlik.holds': stoneA, 'vorlik.setting': '{"group":"g1","kind":"head"}' }));
const options = new rh.File3dmWriteOptions();
options.version = 8;
const source = `${workdir}/linked.3dm`;
writeFileSync(source, f.toByteArrayOptions(options));

// --- the edits ----------------------------------------------------------------
const stl = `${workdir}/plate.stl`;
const glb = `${workdir}/scene.glb`;
const saved = `${workdir}/edited.3dm`;
const commands = [
  { command: 'copy', ids: [head, stoneA], by: [30, 0, 0] },
  { command: 'copy', ids: [prong, stoneA], by: [0, 30, 0] },
  { command: 'mirror', ids: [stoneB, plate], point: [0, -10, 0], normal: [0, 1, 0] },
  { command: 'move', ids: [stoneB], by: [0, 0, 0.1] },
  { command: 'export_stl', path: stl, ids: [plate], quality: 'display' },
  { command: 'export_glb', path: glb },
];
const commandFile = `${workdir}/commands.json`;
writeFileSync(commandFile, JSON.stringify(commands));
const run = spawnSync(vorlik, ['model', '--open', source, '--run', commandFile, '-o', saved], { encoding: 'utf8' });
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
  process.exit(1);
}
const results = JSON.parse(run.stdout).results;
results.forEach((r, i) => { if (r.ok !== true) problems.push(`command ${i}: ${JSON.stringify(r)}`); });
const [headCopy, stoneACopy] = results[0].copies;
const [prongCopy, stoneACopy2] = results[1].copies;
const [stoneBCopy, plateCopy] = results[2].copies;

// --- the plate's STL: one closed shell with both seats cut ---------------------
problems.push(...edgeProblems(stl));
if (admesh) problems.push(...admeshProblems(admesh, stl));
{
  const bytes = readFileSync(stl);
  const count = bytes.readUInt32LE(80);
  let volume = 0;
  const parent = new Map();
  const find = (k) => { while (parent.get(k) !== k) { parent.set(k, parent.get(parent.get(k))); k = parent.get(k); } return k; };
  const key = (o) => { const k = bytes.toString('hex', o, o + 12); if (!parent.has(k)) parent.set(k, k); return k; };
  for (let t = 0; t < count; t++) {
    const base = 84 + 50 * t + 12;
    const p = [0, 1, 2].map((j) => [0, 1, 2].map((i) => bytes.readFloatLE(base + 12 * j + 4 * i)));
    const [a, b, c] = p;
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
    const ks = [0, 1, 2].map((j) => key(base + 12 * j));
    parent.set(find(ks[1]), find(ks[0]));
    parent.set(find(ks[2]), find(ks[0]));
  }
  const shells = new Set([...parent.keys()].map(find)).size;
  if (shells !== 1) problems.push(`${stl}: ${shells} shells, expected one`);
  if (Math.abs(volume - 197) > 0.05) problems.push(`${stl}: volume ${volume.toFixed(3)} mm3, expected 197.0`);
}

const validated = spawnSync(process.execPath, [validateGlb, glb], { encoding: 'utf8' });
if (validated.status !== 0) problems.push(`gltf-validator: ${validated.stderr.trim()}`);

// --- the links as rhino3dm reads them -------------------------------------------
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
if (!file) {
  problems.push(`rhino3dm cannot read ${saved}`);
} else {
  const strings = new Map();
  for (let i = 0; i < file.objects().count; i++) {
    const a = file.objects().get(i).attributes();
    const s = {};
    for (const k of ['vorlik.holds', 'vorlik.on', 'vorlik.holder', 'vorlik.setting']) {
      const v = a.getUserString(k);
      if (v) s[k] = v;
    }
    strings.set(a.id, s);
  }
  const expect = (id, what, wanted) => {
    const got = JSON.stringify(strings.get(id));
    if (got !== JSON.stringify(wanted)) problems.push(`${what}: ${got}, expected ${JSON.stringify(wanted)}`);
  };
  const headSetting = JSON.parse(strings.get(headCopy)?.['vorlik.setting'] ?? '{}');
  if (headSetting.kind !== 'head' || !headSetting.group || headSetting.group === 'g1')
    problems.push(`copied head's setting ${JSON.stringify(headSetting)}: its own group expected`);
  expect(headCopy, 'copied head', { 'vorlik.holds': stoneACopy, 'vorlik.setting': strings.get(headCopy)?.['vorlik.setting'] });
  expect(stoneACopy, 'stone copied with its head', { 'vorlik.on': plate, 'vorlik.holder': 'head' });
  expect(prongCopy, 'prong copied with one of its stones', { 'vorlik.holds': stoneACopy2 });
  expect(stoneACopy2, 'stone copied without its head', { 'vorlik.on': plate });
  expect(stoneBCopy, 'stone mirrored with its plate', { 'vorlik.on': plateCopy });
  expect(prong, 'the first prong', { 'vorlik.holds': `${stoneA},${stoneB}` });
  expect(head, 'the first head', { 'vorlik.holds': stoneA, 'vorlik.setting': '{"group":"g1","kind":"head"}' });
}

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
