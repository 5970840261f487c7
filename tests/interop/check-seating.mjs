// check-seating.mjs <seating_tool> <workdir>
//
// The seating tool seats stones on a ring_shank band (40 along a curve), a
// brep plate and an imported STL dome, slides some until they stop,
// resizes some and moves the plate with its stones following, and saves a
// .3dm. rhino3dm must read every stone as a gem block instance whose
// "vorlik.on" names the object it sits on, no two stones closer than their
// girdle radii, and the moved plate's stones on its top within 1e-6.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { rhino } from './summary.mjs';
import { blockNames } from './file-tables.mjs';

const [tool, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const run = spawnSync(tool, [workdir], { encoding: 'utf8' });
if (run.status !== 0) {
  process.stderr.write(`seating_tool exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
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
const objects = [];
for (let i = 0; i < file.objects().count; i++) objects.push(file.objects().get(i));
const ids = new Set(objects.map((o) => o.attributes().id));
const stones = [];
for (const o of objects) {
  const g = o.geometry();
  if (g.constructor.name !== 'InstanceReference') continue;
  const name = defs.get(g.parentIdefId) || '';
  if (!name.startsWith('Gem ')) continue;
  const x = g.xform;
  const width = Math.hypot(x.m00, x.m10, x.m20);
  stones.push({ id: o.attributes().id, name: o.attributes().name, on: o.attributes().getUserString('vorlik.on'),
                centre: [x.m03, x.m13, x.m23], width });
}

const on = (s) => stones.filter((t) => t.on === s);
if (on(summary.band).length !== 40) problems.push(`${on(summary.band).length} stones on the band, expected 40`);
if (on(summary.plate).length !== 4) problems.push(`${on(summary.plate).length} stones on the plate, expected 4`);
if (on(summary.dome).length !== 3) problems.push(`${on(summary.dome).length} stones on the dome, expected 3`);
for (const s of stones) {
  if (!s.on || !ids.has(s.on)) problems.push(`stone ${s.id}: 'vorlik.on' ${JSON.stringify(s.on)} names no object`);
}
for (let i = 0; i < stones.length; i++) {
  for (let j = i + 1; j < stones.length; j++) {
    const [a, b] = [stones[i], stones[j]];
    const d = Math.hypot(a.centre[0] - b.centre[0], a.centre[1] - b.centre[1], a.centre[2] - b.centre[2]);
    if (d < (a.width + b.width) / 2 - 1e-6)
      problems.push(`stones ${a.id} and ${b.id}: centres ${d.toFixed(4)} mm apart, girdles ${((a.width + b.width) / 2).toFixed(4)}`);
  }
}
// The moved plate's stones sit on its top.
const [p, n] = [summary.plate_top, summary.plate_normal];
for (const s of on(summary.plate)) {
  const h = (s.centre[0] - p[0]) * n[0] + (s.centre[1] - p[1]) * n[1] + (s.centre[2] - p[2]) * n[2];
  if (Math.abs(h) > 1e-6) problems.push(`plate stone ${s.id}: ${h.toExponential(2)} mm off the moved plate's top`);
  if (Math.abs(s.width - 1.8) > 1e-9 || s.name !== 'Round 1.80 mm')
    problems.push(`plate stone ${s.id}: width ${s.width}, name '${s.name}', expected 1.8 and 'Round 1.80 mm'`);
}
// Every slide stopped: at the metal's edge, a turn of the surface or a stone.
const stoneIds = new Set(stones.map((s) => s.id));
for (const stop of summary.stops)
  if (stop !== 'edge' && stop !== 'turn' && !stoneIds.has(stop)) problems.push(`a slide stopped by '${stop}'`);
for (const want of ['edge', 'turn'])
  if (!summary.stops.includes(want)) problems.push(`no slide stopped by '${want}': ${JSON.stringify(summary.stops)}`);
if (!summary.stops.some((s) => stoneIds.has(s))) problems.push(`no slide stopped by a stone: ${JSON.stringify(summary.stops)}`);

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
