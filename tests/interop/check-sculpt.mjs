// check-sculpt.mjs <vorlik> <workdir> [admesh]
//
// Sculpts a model object end to end through `vorlik model --run`: an STL
// cube is imported, scaled to 20 mm along its largest side, turned and
// stood on the floor by one "sculpt" call, and exported as STL. The sculpt
// reply must hold the 8000 mm³ of a 20 mm cube and call it closed; the STL
// must be closed by our own edge count and by admesh.
//
// admesh is run under a time limit: it spins without end on a facet whose
// normal is (0, 0, 0), and a hang must fail the check, not stall the suite.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { edgeProblems } from './stl-checks.mjs';

const [vorlik, workdir, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

// A binary STL cube of `size` mm: twelve outward triangles.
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

cubeStl(`${workdir}/cube.stl`, 4);
const stl = `${workdir}/sculpted.stl`;
const commands = [
  { command: 'import_mesh', path: `${workdir}/cube.stl` },
  {
    command: 'sculpt', id: '$1.id', ops: [
      { command: 'scale_to', size: 20, axis: 'max' },
      { command: 'transform', rotate: [0, 0, 90] },
      { command: 'place' },
    ],
  },
  { command: 'export_stl', path: stl, ids: '$2.id' },
];
writeFileSync(`${workdir}/commands.json`, JSON.stringify(commands));
const run = spawnSync(vorlik, ['model', '--run', `${workdir}/commands.json`],
                      { encoding: 'utf8', maxBuffer: 1 << 26, timeout: 120000 });
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${(run.stdout ?? '').slice(0, 4000)}\n`);
  process.exit(1);
}
const [imported, sculpted, exported] = JSON.parse(run.stdout).results;
if (sculpted.ok !== true || sculpted.id !== imported.id)
  problems.push(`sculpt: ${JSON.stringify(sculpted).slice(0, 2000)}`);
if (sculpted.volume_mm3 !== 8000) problems.push(`sculpt: volume_mm3 ${sculpted.volume_mm3}, not 8000`);
if (sculpted.closed !== true) problems.push(`sculpt: closed ${sculpted.closed}`);
const placed = sculpted.results?.[2];
if (!placed || placed.bounds_min?.[2] !== 0 || placed.size_mm?.join() !== '20,20,20')
  problems.push(`place: ${JSON.stringify(placed)}`);
if (exported?.triangles !== 12) problems.push(`export_stl: ${JSON.stringify(exported)}`);

problems.push(...edgeProblems(stl));
if (admesh) {
  let report = '';
  try {
    report = execFileSync(admesh, [stl], { encoding: 'utf8', timeout: 30000, killSignal: 'SIGKILL' });
  } catch (e) {
    problems.push(`admesh ${stl} failed or ran past its time: ${e.message}`);
  }
  const number = (label) => {
    const line = report.split('\n').find((l) => l.trimStart().startsWith(label));
    return line === undefined ? undefined : Number(line.slice(line.indexOf(':') + 1).trim().split(/\s+/)[0]);
  };
  if (report) {
    for (const label of ['Facets with 1 disconnected edge', 'Facets with 2 disconnected edges',
                         'Facets with 3 disconnected edges', 'Edges fixed', 'Backwards edges',
                         'Degenerate facets']) {
      const value = number(label);
      if (value !== 0) problems.push(`admesh ${stl}: ${label} ${value ?? 'not reported'}`);
    }
  }
}
if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
