// Validates each .glb named on the command line; exits 1 when any has an
// error or a warning, with the messages on standard error.
import { readFile } from 'node:fs/promises';
import validator from 'gltf-validator';

let failed = false;
for (const path of process.argv.slice(2)) {
  const report = await validator.validateBytes(new Uint8Array(await readFile(path)));
  const { numErrors, numWarnings, messages } = report.issues;
  if (numErrors > 0 || numWarnings > 0) {
    failed = true;
    for (const m of messages) console.error(`${path}: [${["error", "warning", "info", "hint"][m.severity] ?? m.severity}] ${m.code} ${m.message} ${m.pointer ?? ''}`);
  }
}
process.exit(failed ? 1 : 0);
