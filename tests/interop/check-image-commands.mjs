// check-image-commands.mjs <vorlik> <workdir> <glb-validate.mjs> [admesh]
//
// The image commands end to end in `vorlik model`: a drawn ring 15 mm
// across is traced with `smooth` into two fair curves; the same picture is
// raised as a relief; a blob is melted from spheres and a tube; an imported
// STL cube is given a hammered texture (kept beside it) and then the picture
// embossed into it; the blob is wrapped in a hull of `ids`. Every mesh is
// exported as a casting STL and the scene as a GLB, and the model is saved.
// The curves must measure 47.12 and 28.27 mm (within 1 %) here and in
// rhino3dm, rhino3dm must read every saved mesh with the face count the
// command answered, each STL must be closed (our edge count, admesh), and
// the GLB must pass the Khronos validator.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';
import { rhino } from './summary.mjs';

const [vorlik, workdir, validateGlb, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

// --- pictures: an 8-bit RGB PNG written here ---
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function writePng(path, width, height, rgb) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits per channel
  header[9] = 2;  // RGB
  const rows = Buffer.alloc((3 * width + 1) * height);
  for (let y = 0; y < height; y++) Buffer.from(rgb.buffer, 3 * width * y, 3 * width).copy(rows, (3 * width + 1) * y + 1);
  writeFileSync(path, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
                                     chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]));
}

// A dark ring on white, 300 pixels across with a 180-pixel hole, its edges
// anti-aliased by 4 x 4 samples per pixel: traced 15 mm wide it is a ring
// 15 mm across with a 9 mm hole.
function ringPicture(path) {
  const width = 600, height = 500, cx = 300, cy = 250, outer = 150, inner = 90, grey = 30;
  const rgb = new Uint8Array(3 * width * height).fill(255);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      let inside = 0;
      for (let sy = 0; sy < 4; sy++)
        for (let sx = 0; sx < 4; sx++) {
          const px = x + (sx + 0.5) / 4 - cx, py = y + (sy + 0.5) / 4 - cy;
          const d2 = px * px + py * py;
          if (d2 <= outer * outer && d2 >= inner * inner) inside++;
        }
      const value = Math.round(255 + ((grey - 255) * inside) / 16);
      rgb.fill(value, 3 * (width * y + x), 3 * (width * y + x) + 3);
    }
  writePng(path, width, height, rgb);
}

// A 6 mm binary STL cube: eight corners, twelve outward triangles.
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

function sampledLength(curve) {
  const [t0, t1] = curve.domain;
  let sum = 0;
  let last = curve.pointAt(t0);
  for (let i = 1; i <= 20000; i++) {
    const p = curve.pointAt(t0 + ((t1 - t0) * i) / 20000);
    sum += Math.hypot(p[0] - last[0], p[1] - last[1], p[2] - last[2]);
    last = p;
  }
  return sum;
}

const ring = `${workdir}/ring.png`;
ringPicture(ring);
cubeStl(`${workdir}/cube.stl`, 6);
const saved = `${workdir}/images.3dm`;
const glb = `${workdir}/images.glb`;

// Result numbers ($N) count from 1.
const commands = [
  /* 1 */ { command: 'trace_image', path: ring, width: 15, smooth: true },
  /* 2 */ { command: 'info', ids: '$1.ids' },
  /* 3 */ { command: 'relief', image: ring, width: 15, invert: true, at: [0, -20, 0] },
  /* 4 */ { command: 'line', from: [20, -3, 1.5], to: [26, 3, 1.5] },
  /* 5 */ { command: 'blob', parts: [{ sphere: [20, -3, 1.5], radius: 1.6 }, { sphere: [26, 3, 1.5], radius: 1.2 },
                                    { curve: '$4', radius: 0.7 }], blend: 0.5 },
  /* 6 */ { command: 'import_mesh', path: `${workdir}/cube.stl`, layer: 'Metal' },
  /* 7 */ { command: 'move', ids: '$6.id', by: [-3, 20, 0] },
  /* 8 */ { command: 'texture', id: '$6.id', pattern: 'hammered', keep: true },
  /* 9 */ { command: 'move', ids: '$8.id', by: [10, 0, 0] },
  /* 10 */ { command: 'emboss', id: '$6.id', image: ring, invert: true, at: [0, 23, 6], width: 5, depth: 0.3 },
  /* 11 */ { command: 'hull', ids: '$5.id' },
  /* 12 */ { command: 'move', ids: '$11.id', by: [0, 20, 0] },
];
// Each finished mesh, by the number of the command that made it.
const meshes = { relief: 3, blob: 5, texture: 8, emboss: 10, hull: 11 };
const stl = (name) => `${workdir}/${name}.stl`;
for (const [name, n] of Object.entries(meshes)) commands.push({ command: 'export_stl', path: stl(name), ids: `$${n}.id` });
commands.push({ command: 'export_glb', path: glb });
commands.push({ command: 'list' });
writeFileSync(`${workdir}/commands.json`, JSON.stringify(commands));
const run = spawnSync(vorlik, ['model', '--run', `${workdir}/commands.json`, '-o', saved],
                      { encoding: 'utf8', maxBuffer: 1 << 28 });
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
  process.exit(1);
}
const results = JSON.parse(run.stdout).results;
results.forEach((r, n) => {
  if (r.ok !== true) problems.push(`${commands[n].command} (${n + 1}): ${JSON.stringify(r).slice(0, 400)}`);
});
const result = (n) => results[n - 1];

// The traced ring: two fair closed curves of the drawn lengths.
const traced = result(1);
const lengths = [47.12, 28.27];
if ((traced.ids ?? []).length !== 2) problems.push(`trace_image gave ${JSON.stringify(traced.ids)}, not two curves`);
const described = new Map((result(2).objects ?? []).map((o) => [o.id, o]));
(traced.ids ?? []).forEach((id, k) => {
  const length = described.get(id)?.length;
  if (!(Math.abs(length - lengths[k]) <= 0.01 * lengths[k]))
    problems.push(`traced curve ${k + 1} measures ${length} mm, not ${lengths[k]} ± 1 %`);
});
for (const [name, n] of Object.entries(meshes)) {
  const r = result(n);
  if (!(r.triangles > 0) && !(r.faces > 0)) problems.push(`${name}: no triangles in ${JSON.stringify(r).slice(0, 300)}`);
}
if (!(result(10).moved_vertices > 0)) problems.push(`emboss moved ${result(10).moved_vertices} vertices`);
if (result(8).pattern !== 'hammered') problems.push(`texture: ${JSON.stringify(result(8)).slice(0, 300)}`);
if (!(result(3).volume_mm3 > 0) || !(result(5).volume_mm3 > 0) || !(result(11).volume_mm3 >= result(5).volume_mm3))
  problems.push(`volumes: relief ${result(3).volume_mm3}, blob ${result(5).volume_mm3}, hull ${result(11).volume_mm3}`);
// The embossed cube took the imported cube's place; the textured copy stays.
const listed = new Map((results[results.length - 1].objects ?? []).map((o) => [o.id, o]));
if (listed.has(result(6).id)) problems.push('the embossed cube is still in the model');
if (!listed.has(result(8).id)) problems.push('the textured cube is missing from the model');

// Every exported casting is closed.
for (const name of Object.keys(meshes)) {
  problems.push(...edgeProblems(stl(name)));
  if (admesh) problems.push(...admeshProblems(admesh, stl(name)));
}

const validated = spawnSync(process.execPath, [validateGlb, glb], { encoding: 'utf8' });
if (validated.status !== 0) problems.push(`gltf-validator: ${validated.stderr.trim()}`);

// rhino3dm: every mesh with the face count the command answered, the two
// curves closed, valid and of the same lengths.
const rh = await rhino();
const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(saved)));
if (!file) problems.push(`rhino3dm cannot read ${saved}`);
const expectedFaces = new Map(Object.values(meshes).map((n) => [result(n).id, result(n).triangles ?? result(n).faces]));
const seenMeshes = new Set();
for (let i = 0; file && i < file.objects().count; i++) {
  const object = file.objects().get(i);
  const geometry = object.geometry();
  const id = object.attributes().id;
  if (geometry instanceof rh.Mesh) {
    seenMeshes.add(id);
    const faces = geometry.faces().count;
    if (!expectedFaces.has(id)) problems.push(`rhino3dm: mesh ${id} is not one the commands made`);
    else if (faces !== expectedFaces.get(id))
      problems.push(`rhino3dm: mesh ${id} has ${faces} faces, the command answered ${expectedFaces.get(id)}`);
    if (!geometry.isValid) problems.push(`rhino3dm: mesh ${id} is not valid`);
  } else if (geometry instanceof rh.Curve) {
    const k = (traced.ids ?? []).indexOf(id);
    if (k < 0) {
      if (id !== result(4).id) problems.push(`rhino3dm: curve ${id} is not one the commands made`);
      continue;
    }
    if (!geometry.isValid || !geometry.isClosed) problems.push(`rhino3dm: traced curve ${id} is not a valid closed curve`);
    const length = sampledLength(geometry);
    if (!(Math.abs(length - lengths[k]) <= 0.01 * lengths[k]))
      problems.push(`rhino3dm: traced curve ${k + 1} measures ${length} mm, not ${lengths[k]} ± 1 %`);
  }
}
for (const id of expectedFaces.keys()) if (!seenMeshes.has(id)) problems.push(`rhino3dm: mesh ${id} is missing`);

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
