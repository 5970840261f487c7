// check-settings.mjs <settings_tool> <workdir> [admesh]
//
// The settings tool builds a US 7 ring shank with a claw head, a bezel and
// a five-stone channel for their stones and saves a .3dm, and the head
// alone as an STL. The head STL must be closed (our edge count, admesh);
// rhino3dm must read the shank, the bezel and the channel rails as valid
// breps, the head as a mesh, each setting's "vorlik.holds" naming exactly
// its stones and each stone's "vorlik.holder" giving the setting's kind, a
// default cluster's plan of six stones round a centre, and no two stones
// closer than their girdle radii.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';
import { rhino } from './summary.mjs';

const [tool, workdir, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const run = spawnSync(tool, [workdir], { encoding: 'utf8' });
if (run.status !== 0) {
  process.stderr.write(`settings_tool exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
  process.exit(1);
}
const summary = JSON.parse(run.stdout.trim().split('\n').pop());
problems.push(...edgeProblems(summary.stl));
if (admesh) problems.push(...admeshProblems(admesh, summary.stl));

const rh = await rhino();
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(summary.file)));
if (!file) {
  process.stderr.write(`rhino3dm cannot read ${summary.file}\n`);
  process.exit(1);
}
const byId = new Map();
for (let i = 0; i < file.objects().count; i++) {
  const o = file.objects().get(i);
  byId.set(o.attributes().id, o);
}
const ids = (s) => (s ? s.split(/[,;\s]+/).filter(Boolean) : []);
const same = (a, b) => a.length === b.length && [...a].sort().join() === [...b].sort().join();

for (const id of summary.shank) {
  const g = byId.get(id)?.geometry();
  if (!g || g.constructor.name !== 'Brep' || !g.isValid) problems.push(`shank ${id}: not a valid brep`);
}
if (summary.claws < 2) problems.push(`the head reports ${summary.claws} claws`);
for (const kind of ['head', 'bezel', 'channel']) {
  const settings = summary[kind];
  const stones = summary.stones[kind];
  if (!settings.length) problems.push(`no ${kind} was made`);
  for (const id of settings) {
    const o = byId.get(id);
    if (!o) {
      problems.push(`${kind} ${id}: not in the file`);
      continue;
    }
    const g = o.geometry();
    const want = kind === 'head' ? 'Mesh' : 'Brep';
    if (g.constructor.name !== want) problems.push(`${kind} ${id}: a ${g.constructor.name}, expected a ${want}`);
    else if (want === 'Brep' && !g.isValid) problems.push(`${kind} ${id}: rhino3dm finds the brep invalid`);
    else if (want === 'Brep' && !g.isSolid) problems.push(`${kind} ${id}: the brep is not closed`);
    const holds = ids(o.attributes().getUserString('vorlik.holds'));
    if (!same(holds, stones)) problems.push(`${kind} ${id}: holds ${JSON.stringify(holds)}, expected ${JSON.stringify(stones)}`);
  }
  for (const s of stones) {
    const o = byId.get(s);
    if (!o) {
      problems.push(`${kind} stone ${s}: not in the file`);
      continue;
    }
    const holder = o.attributes().getUserString('vorlik.holder');
    if (holder !== kind) problems.push(`${kind} stone ${s}: 'vorlik.holder' ${JSON.stringify(holder)}, expected '${kind}'`);
  }
}

// A default cluster: six stones round a centre of their size.
if (summary.cluster.length !== 7) problems.push(`the default cluster laid ${summary.cluster.length} stones, expected 7`);
const stones = [];
for (const id of [...Object.values(summary.stones).flat(), ...summary.cluster]) {
  const g = byId.get(id)?.geometry();
  if (!g || g.constructor.name !== 'InstanceReference') {
    problems.push(`stone ${id}: not a block instance`);
    continue;
  }
  const x = g.xform;
  stones.push({ id, centre: [x.m03, x.m13, x.m23], width: Math.hypot(x.m00, x.m10, x.m20) });
}
for (let i = 0; i < stones.length; i++) {
  for (let j = i + 1; j < stones.length; j++) {
    const [a, b] = [stones[i], stones[j]];
    const d = Math.hypot(a.centre[0] - b.centre[0], a.centre[1] - b.centre[1], a.centre[2] - b.centre[2]);
    if (d < (a.width + b.width) / 2 - 1e-6)
      problems.push(`stones ${a.id} and ${b.id}: centres ${d.toFixed(4)} mm apart, girdles ${((a.width + b.width) / 2).toFixed(4)}`);
  }
}

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
