// check-reprong.mjs <reprong_tool> <workdir> [admesh]
//
// The reprong tool sets fifteen stones on a closed plate, prongs them,
// deletes three and re-prongs the rest, then joins the plate for casting.
// rhino3dm must read twelve gem block instances on the plate, no two
// closer than their girdle radii; every bead and seat cutter must hold
// only stones that are there (none of the deleted ones), every stone held
// by a cutter and by beads; the casting STL must be one closed shell (our
// edge count and, when given, admesh).
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';
import { rhino } from './summary.mjs';
import { blockNames } from './file-tables.mjs';

const [tool, workdir, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const run = spawnSync(tool, [workdir], { encoding: 'utf8' });
if (run.status !== 0) {
  process.stderr.write(`reprong_tool exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
  process.exit(1);
}
const summary = JSON.parse(run.stdout.trim().split('\n').pop());
const rh = await rhino();
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(summary.file)));
if (!file) {
  process.stderr.write(`rhino3dm cannot read ${summary.file}\n`);
  process.exit(1);
}

const defs = blockNames(file);
const layers = [];
for (let i = 0; i < file.layers().count; i++) layers.push(file.layers().get(i).name);
const stones = new Map();
const holders = [];
for (let i = 0; i < file.objects().count; i++) {
  const o = file.objects().get(i);
  const a = o.attributes();
  const g = o.geometry();
  if (g.constructor.name === 'InstanceReference' && (defs.get(g.parentIdefId) || '').startsWith('Gem ')) {
    const x = g.xform;
    stones.set(a.id, { id: a.id, on: a.getUserString('vorlik.on'), centre: [x.m03, x.m13, x.m23],
                       width: Math.hypot(x.m00, x.m10, x.m20) });
    continue;
  }
  const holds = a.getUserString('vorlik.holds');
  if (holds) holders.push({ id: a.id, layer: layers[a.layerIndex], holds: holds.split(',') });
}

if (stones.size !== summary.placed - 3) problems.push(`${stones.size} stones in the file, expected ${summary.placed - 3}`);
for (const s of stones.values())
  if (s.on !== summary.plate) problems.push(`stone ${s.id}: 'vorlik.on' ${JSON.stringify(s.on)}, not the plate`);
for (const id of summary.deleted) if (stones.has(id)) problems.push(`deleted stone ${id} is still in the file`);
const stoneList = [...stones.values()];
for (let i = 0; i < stoneList.length; i++) {
  for (let j = i + 1; j < stoneList.length; j++) {
    const [a, b] = [stoneList[i], stoneList[j]];
    const d = Math.hypot(a.centre[0] - b.centre[0], a.centre[1] - b.centre[1], a.centre[2] - b.centre[2]);
    if (d < (a.width + b.width) / 2 - 1e-6)
      problems.push(`stones ${a.id} and ${b.id}: centres ${d.toFixed(4)} mm apart, girdles ${((a.width + b.width) / 2).toFixed(4)}`);
  }
}
// Beads and cutters hold only stones that are there; each stone has both.
const beads = holders.filter((h) => h.layer === 'Prongs');
const cutters = holders.filter((h) => h.layer === 'Cutters');
if (beads.length !== summary.reprong.prongs.length)
  problems.push(`${beads.length} beads in the file, the re-prong made ${summary.reprong.prongs.length}`);
if (cutters.length !== stones.size) problems.push(`${cutters.length} seat cutters for ${stones.size} stones`);
for (const h of holders)
  for (const id of h.holds) if (!stones.has(id)) problems.push(`${h.layer} ${h.id} holds ${id}, no stone in the file`);
for (const id of stones.keys()) {
  if (!cutters.some((c) => c.holds.includes(id))) problems.push(`stone ${id} has no seat cutter`);
  if (beads.filter((b) => b.holds.includes(id)).length < 3) problems.push(`stone ${id} held by fewer than three beads`);
}
// The plate joined for casting: one closed shell.
if (summary.join.open_edges !== 0 || summary.join.over_shared_edges !== 0)
  problems.push(`join: ${summary.join.open_edges} open, ${summary.join.over_shared_edges} over-shared edges`);
problems.push(...edgeProblems(summary.casting));
if (admesh) {
  problems.push(...admeshProblems(admesh, summary.casting));
  const report = execFileSync(admesh, [summary.casting], { encoding: 'utf8' });
  const parts = Number((report.match(/Number of parts\s*:\s*(\d+)/) || [])[1]);
  if (parts !== 1) problems.push(`admesh: the casting has ${parts} parts, expected one shell`);
}

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
