// check-model-files.mjs <vorlik> <workdir> <glb-validate.mjs> [admesh]
//
// Brings files into a model through `vorlik model` and lets outside
// programs judge what comes out: an STL cube is imported, a .3dm that
// rhino3dm wrote (a mesh carrying "vorlik.metal", a block placed three
// times) is inserted, a recipe is inserted twice with replace, the imported
// cube is exported as a casting STL and the scene as a GLB, and the model
// is saved. The STL must be closed (our own edge count, and admesh), the
// GLB must pass the Khronos validator, and rhino3dm must read the saved
// model with the tags, the metal string and the block as they were.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';
import { rhino } from './summary.mjs';

const [vorlik, workdir, validateGlb, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });
const rh = await rhino();

// A 4 mm binary STL cube: eight corners, twelve outward triangles.
function cubeStl(path, size) {
  const corner = (i) => [i & 1 ? size : 0, i & 2 ? size : 0, i & 4 ? size : 0];
  const quads = [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]];
  const tris = quads.flatMap(([a, b, c, d]) => [[a, b, c], [a, c, d]]);
  const bytes = Buffer.alloc(84 + 50 * tris.length);
  bytes.writeUInt32LE(tris.length, 80);
  tris.forEach((t, k) => t.forEach((v, j) => corner(v).forEach((x, i) =>
    bytes.writeFloatLE(x, 84 + 50 * k + 12 + 12 * j + 4 * i))));
  writeFileSync(path, bytes);
}

// The file to insert: a Metal layer with a closed mesh that names its
// alloy, and a stone block on a Gems layer placed three times.
function sourceFile(path) {
  const f = new rh.File3dm();
  f.layers().addLayer('Metal', { r: 200, g: 170, b: 40, a: 255 });
  f.layers().addLayer('Gems', { r: 0, g: 90, b: 255, a: 255 });
  const box = () => {
    const m = new rh.Mesh();
    const v = m.vertices();
    [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0.5, 0.5, 1]].forEach((p) => v.add(...p));
    m.faces().addQuadFace(0, 3, 2, 1);
    for (const [a, b] of [[0, 1], [1, 2], [2, 3], [3, 0]]) m.faces().addTriFace(a, b, 4);
    return m;
  };
  const metal = new rh.ObjectAttributes();
  metal.layerIndex = 0;
  metal.name = 'bar';
  metal.setUserString('vorlik.metal', '18k_rose');
  f.objects().addMesh(box(), metal);
  const memberAttributes = new rh.ObjectAttributes();
  memberAttributes.layerIndex = 1;
  const index = f.instanceDefinitions().add('Round 1.5', 'a stone', '', '', [0, 0, 0], [box()], [memberAttributes]);
  const id = f.instanceDefinitions().get(index).id;
  for (let i = 0; i < 3; i++) {
    const a = new rh.ObjectAttributes();
    a.layerIndex = 1;
    f.objects().addInstanceObject(new rh.InstanceReference(id, rh.Transform.translationXYZ(5 + 2 * i, 0, 0)), a);
  }
  const options = new rh.File3dmWriteOptions();
  options.version = 8;
  writeFileSync(path, f.toByteArrayOptions(options));
}

const recipe = {
  metal: '18k_rose',
  ops: [
    { op: 'shape', id: 'disc', type: 'circle', width: 10, height: 10 },
    { op: 'tier', id: 'slab', profile: 'disc', thickness: 2 },
  ],
};

cubeStl(`${workdir}/cube.stl`, 4);
sourceFile(`${workdir}/source.3dm`);
const stl = `${workdir}/cube-casting.stl`;
const glb = `${workdir}/scene.glb`;
const saved = `${workdir}/model.3dm`;
const commands = [
  { command: 'import_mesh', path: `${workdir}/cube.stl`, layer: 'Metal' },
  { command: 'insert_file', path: `${workdir}/source.3dm` },
  { command: 'insert_recipe', recipe, tag: 'disc' },
  { command: 'insert_recipe', recipe: JSON.stringify(recipe), tag: 'disc', replace: true },
  { command: 'export_stl', path: stl, ids: '$1.id' },
  { command: 'export_glb', path: glb },
];
writeFileSync(`${workdir}/commands.json`, JSON.stringify(commands));
const run = spawnSync(vorlik, ['model', '--run', `${workdir}/commands.json`, '-o', saved],
                      { encoding: 'utf8', maxBuffer: 1 << 26 });
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
  process.exit(1);
}
const results = JSON.parse(run.stdout).results;
const [imported, , first, second, casting, scene] = results;
if (imported.triangles !== 12 || imported.closed !== true)
  problems.push(`import_mesh: ${JSON.stringify(imported)}`);
if (casting.triangles !== 12) problems.push(`export_stl: ${JSON.stringify(casting)}`);
// The metal bar, the block's gem batch, the imported cube and the disc.
if (!(scene.meshes >= 3) || !(scene.placements >= 5)) problems.push(`export_glb: ${JSON.stringify(scene)}`);
if (!second.removed.length || second.removed.some((id) => !first.added.includes(id)))
  problems.push(`the second insert removed ${JSON.stringify(second.removed)}, not the first one's objects`);

problems.push(...edgeProblems(stl));
if (admesh) problems.push(...admeshProblems(admesh, stl));

const validated = spawnSync(process.execPath, [validateGlb, glb], { encoding: 'utf8' });
if (validated.status !== 0) problems.push(`gltf-validator: ${validated.stderr.trim()}`);

// The saved model as rhino3dm reads it.
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
if (!file) {
  problems.push(`rhino3dm cannot read ${saved}`);
} else {
  const layerNames = [];
  for (let i = 0; i < file.layers().count; i++) layerNames.push(file.layers().get(i).name);
  for (const name of ['Metal', 'Gems'])
    if (layerNames.filter((n) => n === name).length !== 1) problems.push(`${saved}: layers ${layerNames.join(', ')}`);
  const objects = [];
  for (let i = 0; i < file.objects().count; i++) objects.push(file.objects().get(i));
  const byId = new Map(objects.map((o) => [o.attributes().id, o]));
  const tagged = objects.filter((o) => o.attributes().getUserString('vorlik.source') === 'disc')
    .map((o) => o.attributes().id);
  if (tagged.length === 0 || tagged.some((id) => !second.added.includes(id)))
    problems.push(`${saved}: objects tagged 'disc' are ${JSON.stringify(tagged)}, not the second insert's`);
  for (const id of first.added) if (byId.has(id)) problems.push(`${saved}: the replaced object ${id} is still there`);
  const bar = objects.filter((o) => o.attributes().getUserString('vorlik.metal') === '18k_rose');
  if (bar.length !== 1 || bar[0].attributes().name !== 'bar')
    problems.push(`${saved}: ${bar.length} objects carry 'vorlik.metal' 18k_rose`);
  const cube = byId.get(imported.id);
  if (!cube || cube.attributes().name !== 'cube' || layerNames[cube.attributes().layerIndex] !== 'Metal')
    problems.push(`${saved}: the imported cube is missing, misnamed or off the Metal layer`);
  const defs = file.instanceDefinitions();
  const stones = [];
  for (let i = 0; i < defs.count; i++) if (defs.get(i).name.startsWith('Round 1.5')) stones.push(defs.get(i));
  if (stones.length !== 1) {
    problems.push(`${saved}: ${stones.length} stone block definitions`);
  } else {
    const placed = objects.filter((o) => o.geometry().constructor.name === 'InstanceReference' &&
                                         o.geometry().parentIdefId === stones[0].id);
    if (placed.length !== 3) problems.push(`${saved}: the stone block is placed ${placed.length} times`);
  }
}
if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
