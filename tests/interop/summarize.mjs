// summarize.mjs <file.3dm> [--extended]: rhino3dm reads the file and the
// canonical summary goes to standard output; exit 1 when it cannot read it.
import { readFileSync } from 'node:fs';
import { summarizeBytes, canonicalJson } from './summary.mjs';

const [path, flag] = process.argv.slice(2);
if (!path) {
  process.stderr.write('usage: summarize.mjs <file.3dm> [--extended]\n');
  process.exit(2);
}
const summary = await summarizeBytes(new Uint8Array(readFileSync(path)), { extended: flag === '--extended' });
if (!summary) {
  process.stderr.write(`rhino3dm could not read ${path}\n`);
  process.exit(1);
}
process.stdout.write(canonicalJson(summary) + '\n');
