// check-hinged-pendants.mjs <vorlik> <workdir>
//
// Hinged bails by command in `vorlik model` on a barrel pendant and on two
// ball pendants, each saved as .3dm: rhino3dm must read every brep of each
// file (the piece joined with its lugs and the bail's loop) as valid and
// closed. On failure the first invalid brep's log from rhino3dm is shown.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rhino } from './summary.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });
const rh = await rhino();

const pendants = {
  barrel: [
    { command: 'cylinder', center: [-3, -4, 0], axis: [1, 0, 0], radius: 4, height: 6, name: 'pendant' },
    { command: 'bail', at: [0, 0, 0], id: '$1', width: 1.8, depth: 4, length: 7, hinged: true },
  ],
  ball: [
    { command: 'sphere', center: [0, -8, 0], radius: 8, name: 'pendant' },
    { command: 'bail', at: [0, 0, 0], id: '$1', hinged: true },
  ],
  'small ball': [
    { command: 'sphere', center: [0, -4, 0], radius: 4, name: 'pendant' },
    { command: 'bail', at: [0, 0, 0], id: '$1', width: 1.8, depth: 4, length: 7, hinged: true },
  ],
};

for (const [name, commands] of Object.entries(pendants)) {
  const saved = `${workdir}/${name.replace(' ', '-')}-pendant.3dm`;
  const list = `${saved}.commands.json`;
  writeFileSync(list, JSON.stringify(commands));
  const run = spawnSync(vorlik, ['model', '--run', list, '-o', saved], { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (run.status !== 0) {
    problems.push(`${name}: vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 3000)}`);
    continue;
  }
  const bail = JSON.parse(run.stdout).results[1];
  if (!bail.hinged) problems.push(`${name}: the bail is not hinged: ${JSON.stringify(bail).slice(0, 400)}`);
  const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
  if (!file) {
    problems.push(`${name}: rhino3dm cannot read ${saved}`);
    continue;
  }
  let breps = 0;
  for (let i = 0; i < file.objects().count; i++) {
    const o = file.objects().get(i);
    const g = o.geometry();
    if (!(g instanceof rh.Brep)) continue;
    ++breps;
    const what = `${name}: brep "${o.attributes().name}" (${g.faces().count} faces)`;
    if (!g.isValid) {
      const checked = g.isValidWithLog;
      const log = Array.isArray(checked) ? String(checked[1]).slice(0, 1500) : '';
      problems.push(`${what}: rhino3dm finds it invalid\n${log}`);
    } else if (!g.isSolid) problems.push(`${what}: not closed`);
  }
  if (breps < 2) problems.push(`${name}: ${breps} breps in the file, expected the piece and the bail's loop`);
}

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
process.stdout.write('hinged pendants: every brep of the barrel and the ball pendants is valid and closed\n');
