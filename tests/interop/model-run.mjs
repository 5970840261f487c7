// Runs a batch of model commands through `vorlik model --run`, saving the
// model to `saved`; ends the check when the program fails.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

export function runModel(vorlik, commands, saved) {
  const list = `${saved}.commands.json`;
  writeFileSync(list, JSON.stringify(commands));
  const run = spawnSync(vorlik, ['model', '--run', list, '-o', saved], { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (run.status !== 0) {
    process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 6000)}\n`);
    process.exit(1);
  }
  return { text: run.stdout, results: JSON.parse(run.stdout).results };
}
