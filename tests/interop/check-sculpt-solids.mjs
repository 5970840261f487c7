// check-sculpt-solids.mjs <vorlik> <workdir> [admesh]
//
// Builds, hollows and measures a sculpted solid end to end through
// `vorlik model --run`: one "sculpt" call without an id makes a sphere,
// fuses a torus bail loop onto it with a 0.5 mm blend, hollows it with a
// 0.8 mm wall and a drain hole, and measures its walls; the STL export must
// be closed for admesh and our edge count, with the volume admesh finds
// within 0.1 % of the sculpt reply's "volume_mm3". An open imported mesh
// sculpted without ops comes back closed (the route remeshes it).
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { edgeProblems } from './stl-checks.mjs';

const [vorlik, workdir, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

// A binary STL of a 4 mm cube without its top face: an open surface.
function openBoxStl(path, size) {
  const corner = (i) => [i & 1 ? size : 0, i & 2 ? size : 0, i & 4 ? size : 0];
  const quads = [[0, 2, 3, 1], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]];
  const tris = quads.flatMap(([a, b, c, d]) => [[a, b, c], [a, c, d]]);
  const bytes = Buffer.alloc(84 + 50 * tris.length);
  bytes.writeUInt32LE(tris.length, 80);
  tris.forEach((t, k) => t.forEach((v, j) => corner(v).forEach((x, i) =>
    bytes.writeFloatLE(x, 84 + 50 * k + 12 + 12 * j + 4 * i))));
  writeFileSync(path, bytes);
}

openBoxStl(`${workdir}/open.stl`, 4);
const solid = `${workdir}/solid.stl`;
const opened = `${workdir}/opened.stl`;
const commands = [
  {
    command: 'sculpt', name: 'pendant', ops: [
      { command: 'primitive', shape: 'sphere', radius: 5, voxel: 0.08 },
      { command: 'add_shapes', parts: [{ shape: 'torus', major: 1.5, minor: 0.5, center: [0, 0, 5.6], rotate: [90, 0, 0], smooth: 0.5 }] },
      { command: 'hollow', thickness: 0.8, holes: [{ center: [0, 0, -5], diameter: 1 }] },
      { command: 'thickness', min: 0.5 },
    ],
  },
  { command: 'export_stl', path: solid, ids: '$1.id' },
  { command: 'import_mesh', path: `${workdir}/open.stl` },
  { command: 'sculpt', id: '$3.id', voxel: 0.1 },
  { command: 'export_stl', path: opened, ids: '$3.id' },
];
writeFileSync(`${workdir}/commands.json`, JSON.stringify(commands));
const run = spawnSync(vorlik, ['model', '--run', `${workdir}/commands.json`],
                      { encoding: 'utf8', maxBuffer: 1 << 26, timeout: 240000 });
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${(run.stdout ?? '').slice(0, 4000)}\n`);
  process.exit(1);
}
const [sculpted, , , remeshed] = JSON.parse(run.stdout).results;
if (process.env.SHOW_SECONDS) process.stderr.write(JSON.stringify(sculpted.results.map((r) => r.seconds)) + '\n');
if (sculpted.ok !== true || sculpted.closed !== true) problems.push(`sculpt: ${JSON.stringify(sculpted).slice(0, 2000)}`);
const hollowed = sculpted.results?.[2];
if (!(hollowed?.volume_before_mm3 > hollowed?.volume_mm3)) problems.push(`hollow: ${JSON.stringify(hollowed)}`);
const measured = sculpted.results?.[3];
if (!(measured?.tested > 0)) problems.push(`thickness: ${JSON.stringify(measured)}`);
if (remeshed?.ok !== true || remeshed.closed !== true) problems.push(`open import: ${JSON.stringify(remeshed).slice(0, 2000)}`);

function admeshReport(stl) {
  try {
    return execFileSync(admesh, [stl], { encoding: 'utf8', timeout: 60000, killSignal: 'SIGKILL' });
  } catch (e) {
    problems.push(`admesh ${stl} failed or ran past its time: ${e.message}`);
    return '';
  }
}
for (const stl of [solid, opened]) {
  problems.push(...edgeProblems(stl));
  if (!admesh) continue;
  const report = admeshReport(stl);
  const number = (label) => {
    const line = report.split('\n').find((l) => l.trimStart().startsWith(label));
    return line === undefined ? undefined : Number(line.slice(line.indexOf(':') + 1).trim().split(/\s+/)[0]);
  };
  if (!report) continue;
  for (const label of ['Facets with 1 disconnected edge', 'Facets with 2 disconnected edges',
                       'Facets with 3 disconnected edges', 'Edges fixed', 'Backwards edges', 'Degenerate facets']) {
    const value = number(label);
    if (value !== 0) problems.push(`admesh ${stl}: ${label} ${value ?? 'not reported'}`);
  }
  if (stl === solid) {
    const volume = Number(/Volume\s*:\s*(-?[\d.]+)/.exec(report)?.[1]);
    if (!(Math.abs(volume - sculpted.volume_mm3) <= 0.001 * sculpted.volume_mm3))
      problems.push(`admesh volume ${volume} against volume_mm3 ${sculpted.volume_mm3}`);
  }
}
if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
