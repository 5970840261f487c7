// check-model.mjs <vorlik> <workdir>
//
// Draws with every drawing command through `vorlik model`, merges the steps
// and saves; rhino3dm must then read the six layers in order, millimetres,
// and every object with the class and layer the command gave it. The file
// saved with --version 5 must read as version 5.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rhino } from './summary.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

// Each drawing command with the layer it goes on and the class it stores.
const drawings = [
  [{ command: 'point', at: [1, 2, 3], layer: 'Gems' }, 3, 'Point'],
  [{ command: 'line', from: [0, 0], to: [10, 0] }, 0, 'LineCurve'],
  [{ command: 'polyline', points: [[0, 0], [1, 0], [1, 1]], closed: true, layer: 2 }, 2, 'PolylineCurve'],
  [{ command: 'rectangle', corner: [0, 0], opposite: [4, 3], layer: 'Prongs' }, 4, 'PolylineCurve'],
  [{ command: 'circle', center: [0, 0], radius: 8, layer: 'Metal' }, 2, 'ArcCurve'],
  [{ command: 'arc', points: [[2, 0], [0, 2], [-2, 0]], layer: 'Cutters' }, 5, 'ArcCurve'],
  [{ command: 'ellipse', center: [0, 0], x_radius: 4, y_radius: 2, layer: 'Curves' }, 1, 'NurbsCurve'],
  [{ command: 'polygon', center: [0, 0], corner: [3, 0], sides: 5 }, 0, 'PolylineCurve'],
  [{ command: 'curve_through', points: [[0, 0], [1, 2], [3, 1], [4, 4]] }, 0, 'NurbsCurve'],
  [{ command: 'curve', points: [[0, 0], [1, 2], [3, 1], [4, 4]], degree: 2 }, 0, 'NurbsCurve'],
];
const commands = [{ command: 'history' }, ...drawings.map(([c]) => c),
  { command: 'merge_undo', since: '$1.mark', name: 'drawing' }];
const commandFile = `${workdir}/commands.json`;
writeFileSync(commandFile, JSON.stringify(commands));

const rh = await rhino();
for (const version of ['8', '5']) {
  const out = `${workdir}/drawn-v${version}.3dm`;
  const run = spawnSync(vorlik, ['model', '--run', commandFile, '-o', out, '--version', version], { encoding: 'utf8' });
  if (run.status !== 0) {
    process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
    process.exit(1);
  }
  const summary = JSON.parse(run.stdout);
  if (summary.undo !== 'drawing') problems.push(`v${version}: the undo step is '${summary.undo}', not 'drawing'`);
  const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(out)));
  if (!file) {
    problems.push(`rhino3dm cannot read ${out}`);
    continue;
  }
  if (String(file.archiveVersion).slice(0, 1) !== version)
    problems.push(`${out}: archive version ${file.archiveVersion}, asked for ${version}`);
  const names = [];
  for (let i = 0; i < file.layers().count; i++) names.push(file.layers().get(i).name);
  if (names.join(',') !== 'Default,Curves,Metal,Gems,Prongs,Cutters')
    problems.push(`${out}: layers ${names.join(', ')}`);
  const unit = file.settings().modelUnitSystem;
  if ((typeof unit === 'number' ? unit : unit.value) !== 2) problems.push(`${out}: units ${JSON.stringify(unit)}`);
  const objects = new Map();
  for (let i = 0; i < file.objects().count; i++) {
    const o = file.objects().get(i);
    objects.set(o.attributes().id, o);
  }
  if (objects.size !== drawings.length) problems.push(`${out}: ${objects.size} objects, expected ${drawings.length}`);
  drawings.forEach(([command, layer, cls], k) => {
    const id = summary.results[k + 1].id;
    const o = objects.get(id);
    if (!o) return problems.push(`${out}: no object ${id} (${command.command})`);
    const got = o.geometry().constructor.name;
    if (got !== cls) problems.push(`${out}: ${command.command} is a ${got}, expected ${cls}`);
    if (o.attributes().layerIndex !== layer)
      problems.push(`${out}: ${command.command} on layer ${o.attributes().layerIndex}, expected ${layer}`);
  });
}
if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
