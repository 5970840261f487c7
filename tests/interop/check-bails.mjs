// check-bails.mjs <vorlik> <workdir>
//
// A pendant plate given bails by command in `vorlik model`: a hinged bail
// pinned between two lugs joined to its top edge, and a round wire loop
// joined to its bottom edge, saved as .3dm. rhino3dm must read the piece as
// one valid closed brep whose "vorlik.bails" lists both bails (the hinged
// one with its pin), and the hinged bail's loop as a valid closed brep of
// its own marked "vorlik.part" = "hinged bail".
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { runModel } from './model-run.mjs';
import { rhino } from './summary.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const commands = [
  { command: 'box', corner: [-6, -12, -1], size: [12, 12, 2], name: 'pendant' },
  { command: 'bail', at: [0, 0, 0], id: '$1' },
  { command: 'bail', at: [0, -12, 0], up: [0, -1, 0], id: '$2.lugs.0', hinged: false, style: 'round' },
];
const saved = `${workdir}/pendant.3dm`;
const { results } = runModel(vorlik, commands, saved);
const hinged = results[1];
const loop = results[2];
if (!hinged.hinged || hinged.knuckle_width !== 2) problems.push(`hinged bail: ${JSON.stringify(hinged).slice(0, 400)}`);
if (!loop.joined) problems.push(`the loop was not joined: ${JSON.stringify(loop).slice(0, 400)}`);

const near = (a, b) => Array.isArray(a) && a.length === 3 && a.every((v, i) => Math.abs(v - b[i]) < 1e-6);
const rh = await rhino();
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
if (!file) {
  process.stderr.write(`rhino3dm cannot read ${saved}\n`);
  process.exit(1);
}
const byId = new Map();
for (let i = 0; i < file.objects().count; i++) {
  const o = file.objects().get(i);
  byId.set(o.attributes().id, o);
}
const solid = (id, what) => {
  const g = byId.get(id)?.geometry();
  if (!g) problems.push(`${what} ${id}: not in the file`);
  else if (!(g instanceof rh.Brep)) problems.push(`${what} ${id}: a ${g.constructor.name}, expected a Brep`);
  else if (!g.isValid) problems.push(`${what} ${id}: rhino3dm finds the brep invalid`);
  else if (!g.isSolid) problems.push(`${what} ${id}: the brep is not closed`);
  return byId.get(id);
};

const bail = solid(hinged.id, 'the hinged bail');
if (bail && bail.attributes().getUserString('vorlik.part') !== 'hinged bail')
  problems.push(`the hinged bail's "vorlik.part" is ${JSON.stringify(bail.attributes().getUserString('vorlik.part'))}`);
if (bail && bail.attributes().name !== 'Bail') problems.push(`the hinged bail is named ${bail.attributes().name}`);

if (loop.ids.length !== 1) problems.push(`the piece with its bails came out as ${loop.ids.length} objects`);
const piece = solid(loop.id, 'the piece');
if (piece) {
  if (piece.attributes().name !== 'pendant') problems.push(`the piece lost its name: ${piece.attributes().name}`);
  let records = [];
  try {
    records = JSON.parse(piece.attributes().getUserString('vorlik.bails'));
  } catch (e) {
    problems.push(`"vorlik.bails" is no JSON: ${e.message}`);
  }
  if (records.length !== 2) problems.push(`"vorlik.bails" holds ${records.length} records, expected 2`);
  else {
    const [pin, ring] = records;
    if (pin.hinged !== true || !near(pin.centre, [0, 2.15, 0]) || !near(pin.axis, [1, 0, 0]))
      problems.push(`the hinged bail's record: ${JSON.stringify(pin)}`);
    if ('hinged' in ring || !near(ring.centre, [0, -14.98, 0]) || !near(ring.axis, [-1, 0, 0]) || ring.outer !== 3.7)
      problems.push(`the loop's record: ${JSON.stringify(ring)}`);
  }
}
if (byId.has(hinged.lugs[0])) problems.push('the piece before the loop was joined is still in the file');

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
process.stdout.write('bails: the hinged bail and the loop read back with their records\n');
