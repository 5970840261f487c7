// check-setting-metal.mjs <vorlik> <workdir>
//
// Setting metal by command in `vorlik model`, saved as .3dm:
// - a barrel pendant given a small hinged bail: `checks` measures it free
//   all the way, 90.0 each way; a bar then laid through its loop makes it
//   rest on the piece, 0 and 0 (whole numbers) with the point it meets.
//   rhino3dm reads the piece, the bail and the bar as valid closed breps,
//   the piece's "vorlik.bails" naming the hinged bail's pin.
// - a default cluster: rhino3dm reads its cup as a valid closed brep, the
//   claws as prong instances holding the cluster's stones (each stone held
//   by three claws or more, no claw holding a stranger), every brep of the
//   file (the claw and seat definitions too) valid and closed, and no two
//   stones closer than their girdle radii.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { runModel } from './model-run.mjs';
import { rhino } from './summary.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });


const rh = await rhino();
function objectsOf(saved) {
  const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
  if (!file) {
    process.stderr.write(`rhino3dm cannot read ${saved}\n`);
    process.exit(1);
  }
  const objects = [];
  for (let i = 0; i < file.objects().count; i++) {
    const o = file.objects().get(i);
    objects.push({ attributes: o.attributes(), geometry: o.geometry() });
  }
  return objects;
}
function closedBrep(o, what) {
  if (!o) problems.push(`${what}: not in the file`);
  else if (!(o.geometry instanceof rh.Brep)) problems.push(`${what}: a ${o.geometry.constructor.name}, expected a Brep`);
  else if (!o.geometry.isValid) problems.push(`${what}: rhino3dm finds the brep invalid`);
  else if (!o.geometry.isSolid) problems.push(`${what}: the brep is not closed`);
}
const ids = (s) => (s ? s.split(/[,;\s]+/).filter(Boolean) : []);

// --- a hinged bail's swing ---------------------------------------------------------
{
  const saved = `${workdir}/barrel-pendant.3dm`;
  const run = runModel(vorlik,
    [
      { command: 'cylinder', center: [-3, -4, 0], axis: [1, 0, 0], radius: 4, height: 6, name: 'pendant' },
      { command: 'bail', at: [0, 0, 0], id: '$1', width: 1.8, depth: 4, length: 7 },
      { command: 'checks' },
      { command: 'box', corner: [-0.5, 4, -3], size: [1, 1, 6], name: 'bar' },
      { command: 'checks' },
    ],
    saved,
  );
  const bail = run.results[1];
  const swingOf = (result) => (result.checks || []).find((row) => row.check === 'bail_swing');
  const free = swingOf(run.results[2]);
  const resting = swingOf(run.results[4]);
  if (!bail.hinged) problems.push(`the bail is not hinged: ${JSON.stringify(bail).slice(0, 400)}`);
  if (!free || free.bails.length !== 1) problems.push(`free: the swing row ${JSON.stringify(free)}`);
  else {
    const [row] = free.bails;
    if (row.id !== bail.id || row.front_deg !== 90 || row.back_deg !== 90 || 'front_meets' in row || 'back_meets' in row)
      problems.push(`free: ${JSON.stringify(row)}, expected 90 each way with no contact`);
  }
  if (!resting || resting.bails.length !== 1) problems.push(`resting: the swing row ${JSON.stringify(resting)}`);
  else {
    const [row] = resting.bails;
    if (row.front_deg !== 0 || row.back_deg !== 0 || !Array.isArray(row.meets) || row.meets.length !== 3)
      problems.push(`resting: ${JSON.stringify(row)}, expected 0 each way and where it meets`);
    else if (Math.abs(row.meets[1] - 4.5) > 0.6) problems.push(`resting: it meets at ${JSON.stringify(row.meets)}, not the bar`);
    if (resting.ok !== false) problems.push('resting: the bail_swing row passes');
  }
  // Free angles are written as decimals, the resting ones as whole numbers.
  const written = run.text.match(/"(front|back)_deg": [0-9.]+/g) || [];
  const expected = ['"back_deg": 90.0', '"front_deg": 90.0', '"back_deg": 0', '"front_deg": 0'];
  if (written.join() !== expected.join()) problems.push(`the angles are written ${JSON.stringify(written)}`);

  const objects = objectsOf(saved);
  const named = (name) => objects.find((o) => o.attributes.name === name);
  const piece = named('pendant');
  closedBrep(piece, 'the piece');
  closedBrep(named('bar'), 'the bar');
  const loop = objects.find((o) => o.attributes.getUserString('vorlik.part') === 'hinged bail');
  closedBrep(loop, 'the hinged bail');
  if (piece) {
    let records = [];
    try {
      records = JSON.parse(piece.attributes.getUserString('vorlik.bails'));
    } catch (e) {
      problems.push(`"vorlik.bails" is no JSON: ${e.message}`);
    }
    if (records.length !== 1 || records[0].hinged !== true || records[0].axis?.length !== 3)
      problems.push(`"vorlik.bails": ${JSON.stringify(records)}`);
  }
}

// --- a default cluster: its cup and claws -----------------------------------------------
{
  const saved = `${workdir}/cluster.3dm`;
  const run = runModel(vorlik, [{ command: 'cluster' }], saved);
  const cluster = run.results[0];
  if (cluster.stones !== 7 || cluster.stone_ids.length !== 7) problems.push(`cluster: ${cluster.stones} stones`);
  if (cluster.not_held.length) problems.push(`cluster: not held ${JSON.stringify(cluster.not_held)}`);
  const objects = objectsOf(saved);
  const byId = new Map(objects.map((o) => [o.attributes.id, o]));
  const cups = objects.filter((o) => o.attributes.name === 'Cluster cup');
  if (cups.length !== 1) problems.push(`cluster: ${cups.length} cups`);
  else closedBrep(cups[0], 'the cluster cup');
  for (const o of objects) if (o.geometry instanceof rh.Brep) closedBrep(o, `cluster: the brep "${o.attributes.name}"`);

  const stones = new Set(cluster.stone_ids);
  const heldBy = new Map(cluster.stone_ids.map((id) => [id, 0]));
  if (cluster.prongs.length < 7) problems.push(`cluster: ${cluster.prongs.length} claws`);
  for (const id of cluster.prongs) {
    const claw = byId.get(id);
    if (!claw || !(claw.geometry instanceof rh.InstanceReference)) {
      problems.push(`cluster: claw ${id} is not a prong instance`);
      continue;
    }
    const holds = ids(claw.attributes.getUserString('vorlik.holds'));
    if (!holds.length || holds.some((s) => !stones.has(s))) problems.push(`cluster: claw ${id} holds ${JSON.stringify(holds)}`);
    for (const s of holds) if (heldBy.has(s)) heldBy.set(s, heldBy.get(s) + 1);
  }
  for (const [id, n] of heldBy) if (n < 3) problems.push(`cluster: stone ${id} held by ${n} claws`);

  const placed = [];
  for (const id of cluster.stone_ids) {
    const g = byId.get(id)?.geometry;
    if (!(g instanceof rh.InstanceReference)) {
      problems.push(`cluster: stone ${id} is not a block instance`);
      continue;
    }
    const x = g.xform;
    placed.push({ id, centre: [x.m03, x.m13, x.m23], width: Math.hypot(x.m00, x.m10, x.m20) });
  }
  for (let i = 0; i < placed.length; i++)
    for (let j = i + 1; j < placed.length; j++) {
      const [a, b] = [placed[i], placed[j]];
      const d = Math.hypot(a.centre[0] - b.centre[0], a.centre[1] - b.centre[1], a.centre[2] - b.centre[2]);
      if (d < (a.width + b.width) / 2 - 1e-6)
        problems.push(`cluster: stones ${a.id} and ${b.id} ${d.toFixed(4)} mm apart, girdles ${((a.width + b.width) / 2).toFixed(4)}`);
    }
}

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
process.stdout.write('setting metal: the bail swings free and rests, the cluster cup and claws hold their stones\n');
