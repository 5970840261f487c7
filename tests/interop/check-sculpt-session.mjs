// check-sculpt-session.mjs <vorlik> <workdir> [admesh]
//
// A sculpting session through `vorlik model --run`: one sculpt call makes a
// sphere, masks a region, strokes across it with symmetry x (along world
// points, then image points of the front view), smooths, presses a
// picture's detail onto the front, trims the outline to the picture's and
// saves .vsculpt files along the way; the object is exported as STL. A second run reopens the last
// .vsculpt. Checked: the masked vertices did not move while the free ones
// did, the reopened object has the same triangles, and the STL is closed by
// our edge count and by admesh.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { edgeProblems } from './stl-checks.mjs';

const [vorlik, workdir, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

// A grey PNG of w x h pixels: dark disc with light rings on a white backdrop.
function png(path, w, h) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const raw = Buffer.alloc(h * (1 + 3 * w));
  for (let y = 0; y < h; ++y) {
    raw[y * (1 + 3 * w)] = 0;
    for (let x = 0; x < w; ++x) {
      const r = Math.hypot(x - w / 2, y - h / 2);
      const g = r > w * 0.4 ? 250 : (Math.floor(r / 4) % 2 ? 150 : 60);
      raw.fill(g, y * (1 + 3 * w) + 1 + 3 * x, y * (1 + 3 * w) + 4 + 3 * x);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  writeFileSync(path, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]));
}

// The first object of a .vsculpt file: positions and mask.
function readNative(path) {
  const b = readFileSync(path);
  if (b.toString('ascii', 0, 8) !== 'VSCULPT1') throw new Error(`${path}: no magic`);
  let at = 12;
  const nameLength = b.readUInt32LE(at);
  at += 4 + nameLength + 1 + 12;
  const V = b.readUInt32LE(at), T = b.readUInt32LE(at + 4);
  at += 8;
  const positions = [];
  for (let i = 0; i < V; ++i) positions.push([0, 1, 2].map((k) => b.readFloatLE(at + 12 * i + 4 * k)));
  at += 12 * V + 12 * T;
  const mask = [];
  for (let i = 0; i < V; ++i) mask.push(b.readFloatLE(at + 4 * i));
  return { positions, mask, triangles: T };
}

// A path across the sphere's front at height z, from x0 to x1.
const onSphere = (x, z) => [x, -Math.sqrt(Math.max(25 - x * x - z * z, 0)), z];
const path = Array.from({ length: 9 }, (_, k) => onSphere(1.5 + 2.5 * k / 8, -1 + 2 * k / 8));

png(`${workdir}/detail.png`, 200, 200);
const files = ['masked', 'stroked', 'final'].map((n) => `${workdir}/${n}.vsculpt`);
const stl = `${workdir}/session.stl`;
const first = [
  {
    command: 'sculpt', ops: [
      { command: 'primitive', shape: 'sphere', radius: 5, voxel: 0.15 },
      { command: 'mask', action: 'sphere', center: onSphere(3, 0), radius: 1.2, hardness: 0.9 },
      { command: 'save', path: files[0] },
      { command: 'stroke', brush: 'draw', points: path, radius: 1.5, strength: 0.8, symmetry: 'x' },
      { command: 'stroke', brush: 'clay', view: 'front', screen: [[0.45, 0.4], [0.5, 0.45], [0.55, 0.4]], radius: 1, symmetry: 'x' },
      { command: 'smooth', center: [0, -5, 0], radius: 4, iterations: 3 },
      { command: 'save', path: files[1] },
      { command: 'mask', action: 'clear' },
      { command: 'project', image: `${workdir}/detail.png`, view: 'front', amount: 0.1 },
      { command: 'outline', image: `${workdir}/detail.png`, view: 'front', voxel: 0.15 },
      { command: 'save', path: files[2] },
    ],
  },
  { command: 'export_stl', path: stl, ids: '$1.id' },
];
writeFileSync(`${workdir}/first.json`, JSON.stringify(first));
const runOne = (name) => {
  const run = spawnSync(vorlik, ['model', '--run', `${workdir}/${name}.json`],
                        { encoding: 'utf8', maxBuffer: 1 << 26, timeout: 120000 });
  if (run.status !== 0) {
    process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${(run.stdout ?? '').slice(0, 4000)}\n`);
    process.exit(1);
  }
  return JSON.parse(run.stdout).results;
};
const [sculpted, exported] = runOne('first');
if (sculpted.ok !== true || sculpted.closed !== true) problems.push(`sculpt: ${JSON.stringify(sculpted).slice(0, 3000)}`);
const stroke = sculpted.results?.[3];
if (!(stroke?.dabs > 0)) problems.push(`stroke: ${JSON.stringify(stroke)}`);
const screened = sculpted.results?.[4];
if (!(screened?.dabs > 0)) problems.push(`screen stroke: ${JSON.stringify(screened)}`);
const projected = sculpted.results?.[8];
if (!(projected?.moved > 0)) problems.push(`project: ${JSON.stringify(projected)}`);
const trimmed = sculpted.results?.[9];
if (!(trimmed?.size_mm?.[0] < 8.5 && trimmed?.size_mm?.[1] > 9)) problems.push(`outline: ${JSON.stringify(trimmed)}`);
if (!(exported?.triangles > 0)) problems.push(`export_stl: ${JSON.stringify(exported)}`);

// The masked region stayed put through the stroke and the smoothing.
const masked = readNative(files[0]), stroked = readNative(files[1]);
let still = 0, moved = 0, held = 0;
masked.positions.forEach((p, i) => {
  const d = Math.hypot(...p.map((v, k) => v - stroked.positions[i][k]));
  if (masked.mask[i] === 1) {
    ++held;
    if (d === 0) ++still;
  } else if (d > 0.01) ++moved;
});
if (held === 0 || still !== held) problems.push(`mask: ${still} of ${held} masked vertices kept their place`);
if (moved === 0) problems.push('stroke: no free vertex moved');

// A second run reopens the saved document.
writeFileSync(`${workdir}/second.json`, JSON.stringify([{ command: 'sculpt', ops: [{ command: 'open', path: files[2] }] }]));
const [reopened] = runOne('second');
const final = readNative(files[2]);
if (reopened.ok !== true || reopened.triangles !== final.triangles || reopened.closed !== true)
  problems.push(`reopened: ${JSON.stringify(reopened).slice(0, 2000)} (saved ${final.triangles} triangles)`);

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
