// check-ring-parts.mjs <vorlik> <workdir>
//
// Ring parts made by command in `vorlik model` and saved as .3dm:
// - a US 6.5 shank split at the top: every piece a valid closed brep on
//   "Metal", the band still measuring 16.91 mm inside;
// - a solitaire (a recipe's shank and claw head with its stone) given a
//   halo and cathedral arches joined to the band: the halo's stones and
//   beads come back as block instances, the arches as part of the band;
// - a cluster on a pendant disc: its stones, claws and the disc as one
//   undo step, every stone held by three claws or more.
// rhino3dm must read every file, every brep valid.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rhino } from './summary.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

function runModel(commands, output, open) {
  const file = `${output}.commands.json`;
  writeFileSync(file, JSON.stringify(commands));
  const args = ['model', ...(open ? ['--open', open] : []), '--run', file, '-o', output];
  const run = spawnSync(vorlik, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  let parsed = null;
  try {
    parsed = JSON.parse(run.stdout);
  } catch {
    parsed = null;
  }
  return { status: run.status, stderr: run.stderr, stdout: run.stdout, results: parsed ? parsed.results : [] };
}

const rh = await rhino();
function read3dm(path) {
  const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(path)));
  if (!file) problems.push(`rhino3dm cannot read ${path}`);
  return file;
}
function objectsOf(file) {
  const out = [];
  for (let i = 0; file && i < file.objects().count; i++) {
    const o = file.objects().get(i);
    const layer = file.layers().findIndex(o.attributes().layerIndex);
    out.push({ geometry: o.geometry(), attributes: o.attributes(), layer: layer ? layer.name : '' });
  }
  return out;
}
function checkBreps(objects, what) {
  for (const o of objects)
    if (o.geometry instanceof rh.Brep) {
      if (!o.geometry.isValid) problems.push(`${what}: a brep named "${o.attributes.name}" is not valid`);
      if (!o.geometry.isSolid) problems.push(`${what}: a brep named "${o.attributes.name}" is not closed`);
    }
}

// --- a US 6.5 shank split at the top ------------------------------------------
{
  const saved = `${workdir}/split-shank.3dm`;
  const run = runModel(
    [{ command: 'ring_shank', size: 6.5, split: true }, { command: 'ring_size' }],
    saved,
  );
  if (run.status !== 0) problems.push(`split shank: vorlik model exited ${run.status}: ${run.stdout.slice(0, 2000)}`);
  else {
    const [shank, size] = run.results;
    if (!(shank.ids.length >= 1)) problems.push(`split shank: no pieces: ${JSON.stringify(shank).slice(0, 500)}`);
    if (Math.abs(size.inner_diameter - 16.91) > 0.05) problems.push(`split shank: inner diameter ${size.inner_diameter}`);
    const objects = objectsOf(read3dm(saved));
    const breps = objects.filter((o) => o.geometry instanceof rh.Brep);
    if (breps.length !== shank.ids.length) problems.push(`split shank: ${breps.length} breps read back, ${shank.ids.length} made`);
    for (const o of breps) {
      if (o.layer !== 'Metal') problems.push(`split shank: a piece on "${o.layer}"`);
      if (o.attributes.name !== 'Ring shank') problems.push(`split shank: a piece named "${o.attributes.name}"`);
    }
    checkBreps(objects, 'split shank');
  }
}

// --- a solitaire with a halo and cathedral arches -----------------------------
{
  const base = `${workdir}/solitaire-base.3dm`;
  const recipe = {
    name: 'solitaire',
    metal: '18k_white',
    ops: [
      { id: 'shank', op: 'ring_shank', size: 6.5 },
      { id: 'head', op: 'head', on: 'shank', size: 6.5, height: 3.2 },
    ],
  };
  const first = runModel([{ command: 'insert_recipe', recipe }, { command: 'list' }], base);
  if (first.status !== 0) problems.push(`solitaire: the recipe was not inserted: ${first.stdout.slice(0, 2000)}`);
  else {
    const listed = first.results[1].objects;
    const stone = listed.find((o) => o.type === 'block' && /^Round /.test(o.name));
    const shank = listed.find((o) => o.name === 'shank');
    if (!stone || !shank) problems.push(`solitaire: no stone or shank listed: ${JSON.stringify(listed).slice(0, 1500)}`);
    else {
      const saved = `${workdir}/solitaire.3dm`;
      const run = runModel(
        [
          { command: 'halo', ids: [stone.id] },
          { command: 'cathedral', ids: [stone.id], shank: shank.id },
          { command: 'history' },
        ],
        saved,
        base,
      );
      if (run.status !== 0) problems.push(`solitaire: vorlik model exited ${run.status}: ${run.stdout.slice(0, 2000)}`);
      else {
        const [halo, cathedral, history] = run.results;
        if (halo.ids.length < 12) problems.push(`halo: only ${halo.ids.length} stones`);
        if (halo.prongs.length !== 2 * halo.ids.length) problems.push(`halo: ${halo.prongs.length} beads for ${halo.ids.length} stones`);
        if (cathedral.arches.length !== 2) problems.push(`cathedral: ${cathedral.arches.length} arches`);
        if (!(cathedral.ids && cathedral.ids.length === 1)) problems.push(`cathedral: not one joined piece: ${JSON.stringify(cathedral)}`);
        if (history.undo[0] !== 'Cathedral' || history.undo[1] !== 'halo')
          problems.push(`solitaire: undo steps ${JSON.stringify(history.undo)}`);
        const objects = objectsOf(read3dm(saved));
        const ids = new Set(objects.map((o) => o.attributes.id));
        for (const id of [...halo.ids, ...halo.prongs, cathedral.id])
          if (!ids.has(id)) problems.push(`solitaire: ${id} was not read back`);
        const instances = objects.filter((o) => o.geometry instanceof rh.InstanceReference);
        if (instances.length < halo.ids.length + halo.prongs.length)
          problems.push(`solitaire: ${instances.length} block instances read back`);
        for (const o of objects)
          if (halo.prongs.includes(o.attributes.id) && o.layer !== 'Prongs') problems.push(`halo: a bead on "${o.layer}"`);
        checkBreps(objects, 'solitaire');
      }
    }
  }
}

// --- a cluster on a pendant -------------------------------------------------------
{
  const saved = `${workdir}/cluster-pendant.3dm`;
  const pendant = [
    { command: 'cylinder', center: [0, 0, -1.5], radius: 8, height: 1.5, name: 'Pendant' },
    { command: 'cluster', on: '$1', base: 'none', dome: 0 },
    { command: 'history' },
  ];
  const run = runModel(pendant, saved);
  const cluster = run.results[1] || {};
  if (run.status !== 0) problems.push(`cluster: vorlik model exited ${run.status}: ${run.stdout.slice(0, 2000)}`);
  else {
    const history = run.results[2];
    if (cluster.stones !== 7) problems.push(`cluster: ${cluster.stones} stones`);
    if (cluster.id !== run.results[0].id) problems.push('cluster: not set on the pendant');
    if (cluster.not_held.length) problems.push(`cluster: not held ${JSON.stringify(cluster.not_held)}`);
    if (history.undo[0] !== 'Cluster') problems.push(`cluster: undo steps ${JSON.stringify(history.undo)}`);
    const objects = objectsOf(read3dm(saved));
    const instances = objects.filter((o) => o.geometry instanceof rh.InstanceReference);
    if (instances.length < cluster.stones + cluster.prongs.length)
      problems.push(`cluster: ${instances.length} block instances read back`);
    checkBreps(objects, 'cluster');
  }
}

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
