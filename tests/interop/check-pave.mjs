// check-pave.mjs <vorlik> <workdir>
//
// Paves through `vorlik model`, each case in its own batch and file: a
// 20 x 10 x 2 plate's top, a band's outside paved all round across its
// seam, a 10 mm ball (rings), the top of a mesh box
// (traced through a planar surface), a flooded plate and an "auto" plate.
// Each pavé must be one undo step (the history after it holds the piece's
// step and the pavé's only). rhino3dm must read every stone as a gem block
// whose "vorlik.on" names an object of the file, every bead prong holding
// only stones of the file (gap beads filling bare metal may hold none),
// every stone held by a bead, the seat cutters on the
// hidden layer "Cutters", "vorlik.pave_areas" on the paved object, and no
// two stones overlapping.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rhino } from './summary.mjs';
import { blockNames, layersByIndex } from './file-tables.mjs';

const [vorlik, workdir] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

// A closed 20 x 10 x 2 box as an ASCII STL, normals out.
const V = [[0, 0, 0], [20, 0, 0], [20, 10, 0], [0, 10, 0], [0, 0, 2], [20, 0, 2], [20, 10, 2], [0, 10, 2]];
const F = [[0, 2, 1], [0, 3, 2], [4, 5, 6], [4, 6, 7], [0, 1, 5], [0, 5, 4], [1, 2, 6], [1, 6, 5], [2, 3, 7], [2, 7, 6],
  [3, 0, 4], [3, 4, 7]];
const stl = `${workdir}/box.stl`;
writeFileSync(stl, ['solid box', ...F.map((f) => [' facet normal 0 0 0', '  outer loop',
  ...f.map((i) => `   vertex ${V[i].join(' ')}`), '  endloop', ' endfacet'].join('\n')), 'endsolid box', ''].join('\n'));

const plate = { command: 'box', corner: [0, 0, 0], size: [20, 10, 2] };
const top = [[10, 5, 2]];
const cases = [
  { name: 'plate', piece: plate, pave: { command: 'pave', id: '$1', face_points: top, size: 1.3 } },
  { name: 'band', piece: { command: 'cylinder', center: [0, 0, 0], radius: 9, height: 3 },
    pave: { command: 'pave', id: '$1', face_points: [[9, 0, 1.5]], size: 1.3 }, round: true },
  { name: 'ball', piece: { command: 'sphere', center: [0, 0, 0], radius: 5 },
    pave: { command: 'pave', id: '$1', size: 1.3 }, rings: true },
  { name: 'mesh', piece: { command: 'import_mesh', path: stl },
    pave: { command: 'pave', id: '$1', face_points: top, size: 1.3 }, traced: true },
  { name: 'flooded', piece: plate, pave: { command: 'pave', id: '$1', face_points: top, layout: 'flooded', size: 1.2 } },
  { name: 'auto', piece: plate, pave: { command: 'pave', id: '$1', face_points: top, layout: 'auto', size: 1.2 } },
];

const rh = await rhino();
for (const c of cases) {
  const commandFile = `${workdir}/${c.name}.json`;
  const out = `${workdir}/${c.name}.3dm`;
  writeFileSync(commandFile, JSON.stringify([c.piece, c.pave, { command: 'history' }]));
  const run = spawnSync(vorlik, ['model', '--run', commandFile, '-o', out], { encoding: 'utf8', maxBuffer: 1 << 28 });
  if (run.status !== 0) {
    problems.push(`${c.name}: vorlik model exited ${run.status}: ${run.stderr.slice(0, 400)} ${run.stdout.slice(0, 400)}`);
    continue;
  }
  const summary = JSON.parse(run.stdout);
  const [, paved, history] = summary.results;
  if (!paved.ok) {
    problems.push(`${c.name}: pave failed: ${paved.error}`);
    continue;
  }
  if (history.undo_depth !== 2) problems.push(`${c.name}: ${history.undo_depth} undo steps (${history.undo}), expected 2`);
  if (c.traced && paved.note !== `paved on ${summary.results[0].id}'s flat face through a planar surface traced from it (hidden on layer Construction)`)
    problems.push(`${c.name}: note ${JSON.stringify(paved.note)}`);

  const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(out)));
  if (!file) {
    problems.push(`rhino3dm cannot read ${out}`);
    continue;
  }
  const layers = layersByIndex(file);
  const defs = blockNames(file);
  const objects = [];
  for (let i = 0; i < file.objects().count; i++) objects.push(file.objects().get(i));
  const byId = new Map(objects.map((o) => [o.attributes().id, o]));
  const stones = [], beads = [], cutters = [];
  for (const o of objects) {
    const g = o.geometry();
    if (g.constructor.name !== 'InstanceReference') continue;
    const name = defs.get(g.parentIdefId) || '';
    const a = o.attributes();
    const x = g.xform;
    if (name.startsWith('Gem ')) {
      stones.push({ id: a.id, on: a.getUserString('vorlik.on'), centre: [x.m03, x.m13, x.m23],
                    width: Math.hypot(x.m00, x.m10, x.m20) });
    } else if (name.startsWith('Bead prong ')) {
      beads.push({ id: a.id, holds: (a.getUserString('vorlik.holds') || '').split(',').filter((s) => s) });
    } else if (name.startsWith('Seat cutter ')) {
      cutters.push({ id: a.id, layer: layers.get(a.layerIndex) });
    }
  }
  if (stones.length < 20) problems.push(`${c.name}: ${stones.length} stones`);
  const stoneIds = new Set(stones.map((s) => s.id));
  const held = new Set();
  for (const b of beads) {
    for (const h of b.holds) {
      if (!stoneIds.has(h)) problems.push(`${c.name}: bead ${b.id} holds ${h}, no stone of the file`);
      held.add(h);
    }
  }
  for (const s of stones) if (!held.has(s.id)) problems.push(`${c.name}: stone ${s.id} held by no bead`);
  if (cutters.length !== stones.length) problems.push(`${c.name}: ${cutters.length} seat cutters for ${stones.length} stones`);
  for (const k of cutters) {
    if (!k.layer || k.layer.name !== 'Cutters' || k.layer.visible)
      problems.push(`${c.name}: seat cutter ${k.id} not on the hidden layer Cutters`);
  }
  const ons = new Set(stones.map((s) => s.on));
  for (const on of ons) {
    const piece = byId.get(on);
    if (!piece) {
      problems.push(`${c.name}: 'vorlik.on' ${JSON.stringify(on)} names no object`);
      continue;
    }
    let areas = null;
    try {
      areas = JSON.parse(piece.attributes().getUserString('vorlik.pave_areas') || 'null');
    } catch {
      areas = null;
    }
    if (c.rings) continue;  // the rings road measures no area paths
    if (!Array.isArray(areas) || areas.length === 0 || !areas.every((e) => Number.isInteger(e.face) && e.area_mm2 > 0))
      problems.push(`${c.name}: vorlik.pave_areas on ${on}: ${JSON.stringify(areas)?.slice(0, 200)}`);
  }
  if (c.traced) {
    const surface = byId.get([...ons][0]);
    if (surface && layers.get(surface.attributes().layerIndex)?.name !== 'Construction')
      problems.push(`${c.name}: the traced surface is not on Construction`);
  }
  if (c.round) {
    // All the way round, across the surface's seam: no wide gap between
    // neighbouring stones' angles about the band's axis.
    const angles = stones.map((s) => Math.atan2(s.centre[1], s.centre[0])).sort((a, b) => a - b);
    let widest = angles.length ? angles[0] + 2 * Math.PI - angles[angles.length - 1] : 2 * Math.PI;
    for (let i = 1; i < angles.length; i++) widest = Math.max(widest, angles[i] - angles[i - 1]);
    if (widest > (15 * Math.PI) / 180)
      problems.push(`${c.name}: a gap of ${((widest * 180) / Math.PI).toFixed(1)} degrees between stones round the band`);
  }
  for (let i = 0; i < stones.length; i++) {
    for (let j = i + 1; j < stones.length; j++) {
      const [a, b] = [stones[i], stones[j]];
      const d = Math.hypot(a.centre[0] - b.centre[0], a.centre[1] - b.centre[1], a.centre[2] - b.centre[2]);
      if (d < (a.width + b.width) / 2 - 1e-6)
        problems.push(`${c.name}: stones ${a.id} and ${b.id} overlap (${d.toFixed(4)} mm apart)`);
    }
  }
}

if (problems.length) {
  process.stderr.write(problems.slice(0, 40).join('\n') + '\n');
  process.exit(1);
}
