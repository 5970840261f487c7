// The node side of the .3dm interoperability tests; rhino3dm is the judge.
//
//   check-3dm.mjs read <tool> <sample.3dm>
//       our reader's summary of a rhino3dm file equals rhino3dm's (<sample>.json)
//   check-3dm.mjs write <tool> <version> <workdir>
//       our writer's sample file, as rhino3dm reads it, equals our own summary
//   check-3dm.mjs roundtrip <tool> <sample.3dm> <version> <workdir>
//       a rhino3dm file read and written by us at <version> reads the same in
//       rhino3dm, including the user data we carry without decoding
//
// Exit 0 when the comparison holds; 1 with the differences on standard error.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { summarizeBytes } from './summary.mjs';
import { compareSummaries } from './compare.mjs';

function tool(exe, ...args) {
  try {
    return execFileSync(exe, args, { encoding: 'utf8', maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    throw new Error(`${exe} ${args.join(' ')} failed: ${(e.stderr || e.message).toString().trim()}`);
  }
}

async function judge(path, options) {
  const summary = await summarizeBytes(new Uint8Array(readFileSync(path)), options);
  if (!summary) throw new Error(`rhino3dm cannot read ${path}`);
  return summary;
}

function verdict(what, diffs) {
  if (diffs.length === 0) {
    process.stdout.write(`${what}: same\n`);
    process.exit(0);
  }
  process.stderr.write(`${what}: ${diffs.length}${diffs.length >= 40 ? '+' : ''} differences (first side, second side)\n`);
  for (const d of diffs) process.stderr.write(`  ${d}\n`);
  process.exit(1);
}

const [command, exe, ...rest] = process.argv.slice(2);
try {
  if (command === 'read') {
    const [sample] = rest;
    const theirs = JSON.parse(readFileSync(sample.replace(/\.3dm$/, '.json'), 'utf8'));
    const ours = JSON.parse(tool(exe, 'dump', sample));
    verdict(`rhino3dm ${sample} vs our reader`, compareSummaries(theirs, ours));
  } else if (command === 'write') {
    const [version, dir] = rest;
    mkdirSync(dir, { recursive: true });
    const file = join(dir, `ours-v${version}.3dm`);
    tool(exe, 'write-sample', file, version);
    const ours = JSON.parse(tool(exe, 'dump', file));
    const theirs = await judge(file);
    verdict(`our v${version} file: rhino3dm vs our reader`, compareSummaries(theirs, ours));
  } else if (command === 'roundtrip') {
    const [sample, version, dir] = rest;
    mkdirSync(dir, { recursive: true });
    const file = join(dir, `roundtrip-v${version}.3dm`);
    tool(exe, 'roundtrip', sample, file, version);
    const before = await judge(sample, { extended: true });
    const after = await judge(file, { extended: true });
    // Version 5 extrusions have no place for a render mesh.
    const ignore = ['archiveVersion', ...(Number(version) < 6 ? ['renderMesh'] : [])];
    const diffs = compareSummaries(before, after, { ignore });
    if (after.archiveVersion !== Number(version) * 10) diffs.unshift(`$.archiveVersion: written as ${after.archiveVersion}, asked ${Number(version) * 10}`);
    verdict(`rhino3dm ${sample} vs our v${version} rewrite, in rhino3dm`, diffs);
  } else {
    process.stderr.write('usage: check-3dm.mjs read|write|roundtrip <tool> ...\n');
    process.exit(2);
  }
} catch (e) {
  process.stderr.write(`${e.message}\n`);
  process.exit(1);
}
