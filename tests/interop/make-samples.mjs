// make-samples.mjs <outdir>: rhino3dm writes one file per version (5 to 8)
// and object kind, v<version>-<kind>.3dm, beside the canonical summary of
// what rhino3dm reads back from it, v<version>-<kind>.json. Every file also
// has nested layers, object attributes and document user strings; "all"
// holds every kind at once, plus user strings on a layer and on geometry
// (user data our model carries without decoding).
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { rhino, summarizeBytes, canonicalJson } from './summary.mjs';

const rh = await rhino();
const kinds = JSON.parse(readFileSync(new URL('./sample-kinds.json', import.meta.url)));

function attributes(layer, name, { mode = 0, colour = null, strings = [] } = {}) {
  const a = new rh.ObjectAttributes();
  a.layerIndex = layer;
  a.name = name;
  if (mode === 1) a.mode = rh.ObjectMode.Hidden;
  if (mode === 2) a.mode = rh.ObjectMode.Locked;
  if (colour) {
    a.colorSource = rh.ObjectColorSource.ColorFromObject;
    a.objectColor = colour;
  }
  for (const [k, v] of strings) a.setUserString(k, v);
  return a;
}

function newModel(extended) {
  const f = new rh.File3dm();
  const layers = f.layers();
  layers.addLayer('Metal', { r: 200, g: 170, b: 40, a: 255 });
  const child = new rh.Layer();
  child.name = 'Prongs';
  child.parentLayerId = layers.get(0).id;
  child.color = { r: 10, g: 20, b: 30, a: 255 };
  child.locked = true;
  if (extended) child.setUserString('layer.note', 'carried as user data');
  layers.add(child);
  const grandchild = new rh.Layer();
  grandchild.name = 'Hidden claws';
  grandchild.parentLayerId = layers.get(1).id;
  grandchild.visible = false;
  layers.add(grandchild);
  layers.addLayer('Gem', { r: 0, g: 90, b: 255, a: 255 });
  f.strings().set('vorlik.recipe', '{"ring":1}');
  f.strings().set('Ünïcødé key', 'value with 💎');
  return f;
}

const mesh = () => {
  const m = new rh.Mesh();
  const v = m.vertices();
  [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0.5, 0.5, 1]].forEach((p) => v.add(...p));
  m.faces().addQuadFace(0, 1, 2, 3);
  m.faces().addTriFace(0, 1, 4);
  m.faces().addTriFace(1, 2, 4);
  return m;
};
const nurbsCurve = (rational) => {
  const c = rh.NurbsCurve.create(false, 3, [[0, 0, 0], [1, 2, 0], [3, 2, 1], [4, 0, 0], [5, -1, 2]]);
  if (rational) {
    c.points().makeRational();
    c.points().set(2, [1.5, 1, 0.5, 0.5]);
  }
  return c;
};
const nurbsSurface = () => {
  const s = rh.NurbsSurface.create(3, false, 3, 4, 4, 5);
  for (let i = 0; i < 4; i++) for (let j = 0; j < 5; j++) s.points().set(i, j, [i, j, Math.sin(i + 2 * j), 1]);
  s.knotsU().createUniformKnots(1);
  s.knotsV().createUniformKnots(0.5);
  return s;
};
const cylinder = () => new rh.Cylinder(new rh.Circle([1, 2, 0], 1.5), 4);

// Each kind: a function adding its objects to the model.
const adders = {
  mesh: (f) => f.objects().addMesh(mesh(), attributes(0, 'a mesh', { colour: { r: 255, g: 0, b: 0, a: 255 }, strings: [['mesh.k', 'v']] })),
  point: (f) => {
    f.objects().add(new rh.Point([1, 2, 3]), attributes(1, 'visible point', { strings: [['a', '1'], ['b', '2']] }));
    f.objects().add(new rh.Point([-4, 5.5, 1e-3]), attributes(0, 'hidden point', { mode: 1 }));
    f.objects().add(new rh.Point([7, 8, 9]), attributes(3, 'locked point', { mode: 2 }));
  },
  pointcloud: (f) => {
    const pc = new rh.PointCloud();
    for (let i = 0; i < 100; i++) pc.add([i, i * i * 0.01, Math.cos(i)]);
    f.objects().add(pc, attributes(0, 'cloud'));
  },
  line: (f) => f.objects().addCurve(new rh.LineCurve([0, 0, 0], [3, 4, 5]), attributes(2, 'line', { colour: { r: 1, g: 2, b: 3, a: 255 } })),
  polyline: (f) => f.objects().addCurve(new rh.PolylineCurve([[0, 0, 0], [2, 0, 0], [2, 1, 0], [0, 1, 0], [0, 0, 0]]), attributes(0, 'closed polyline')),
  arc: (f) => {
    f.objects().addCurve(rh.ArcCurve.createFromArc(rh.Arc.createFromPoints([1, 0, 0], [2, 1, 0], [3, 0, 0])), attributes(0, 'arc'));
    f.objects().addCurve(rh.ArcCurve.createFromCircle(new rh.Circle([5, 5, 1], 2.5)), attributes(0, 'circle'));
  },
  nurbscurve: (f) => {
    f.objects().addCurve(nurbsCurve(false), attributes(0, 'cubic'));
    f.objects().addCurve(nurbsCurve(true), attributes(0, 'rational cubic'));
    f.objects().addCurve(rh.NurbsCurve.createFromCircle(new rh.Circle([0, 0, 0], 1)), attributes(0, 'nurbs circle'));
  },
  polycurve: (f) => {
    const pc = new rh.PolyCurve();
    pc.appendLine(new rh.Line([0, 0, 0], [1, 0, 0]));
    pc.appendArc(rh.Arc.createFromPoints([1, 0, 0], [2, 1, 0], [3, 0, 0]));
    pc.appendSegment(rh.NurbsCurve.create(false, 2, [[3, 0, 0], [4, -1, 0], [5, 0, 0]]));
    f.objects().addCurve(pc, attributes(0, 'polycurve'));
  },
  nurbssurface: (f) => f.objects().addSurface(nurbsSurface(), attributes(0, 'nurbs surface')),
  planesurface: (f) => {
    const trimmed = rh.Brep.createTrimmedPlane(rh.Plane.worldXY(), new rh.PolylineCurve([[0, 0, 0], [2, 0, 0], [1, 2, 0], [0, 0, 0]]));
    f.objects().addBrep(trimmed, attributes(0, 'trimmed plane'));
  },
  revsurface: (f) => {
    const profile = rh.NurbsCurve.create(false, 2, [[1, 0, 0], [2, 0, 1], [1, 0, 2]]);
    f.objects().addSurface(rh.RevSurface.create(profile, new rh.Line([0, 0, 0], [0, 0, 1]), 0, 2 * Math.PI), attributes(0, 'revolution'));
  },
  brepbox: (f) => f.objects().addBrep(rh.Brep.createFromBoundingBox(new rh.BoundingBox([0, 0, 0], [1, 2, 3])), attributes(0, 'box')),
  brepcylinder: (f) => f.objects().addBrep(rh.Brep.createFromCylinder(cylinder(), true, true), attributes(3, 'cylinder')),
  extrusion: (f) => {
    const capped = rh.Extrusion.createCylinderExtrusion(cylinder(), true, true);
    // As a program that meshes its objects writes it. Version 5 files keep
    // that mesh in user data, which we carry without reading.
    if (writingVersion >= 6) capped.setMesh(mesh(), rh.MeshType.Render);
    f.objects().addExtrusion(capped, attributes(0, 'capped extrusion'));
    const profile = new rh.PolylineCurve([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 0]]);
    f.objects().addExtrusion(rh.Extrusion.create(profile, 2, false), attributes(0, 'open extrusion'));
  },
  block: (f) => {
    const members = [new rh.Point([0, 0, 0]), new rh.LineCurve([0, 0, 0], [1, 1, 0]), mesh()];
    const index = f.instanceDefinitions().add('Setting', 'a block of three', '', '', [0, 0, 0], members, members.map(() => new rh.ObjectAttributes()));
    const id = f.instanceDefinitions().get(index).id;
    f.objects().addInstanceObject(new rh.InstanceReference(id, rh.Transform.translationXYZ(10, 0, 0)), attributes(0, 'first instance'));
    const turn = rh.Transform.rotation(0.5, [0, 0, 1], [0, 0, 0]);
    f.objects().addInstanceObject(new rh.InstanceReference(id, turn), attributes(3, 'second instance'));
  },
};
adders.all = (f) => {
  for (const k of Object.keys(adders)) if (k !== 'all') adders[k](f);
  const p = new rh.Point([9, 9, 9]);
  p.setUserString('geometry.note', 'carried as user data');
  f.objects().add(p, attributes(0, 'point with geometry strings'));
};

const outDir = process.argv[2];
if (!outDir) {
  process.stderr.write('usage: make-samples.mjs <outdir>\n');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });
let failures = 0;
let writingVersion = 8;
for (const version of [5, 6, 7, 8]) {
  writingVersion = version;
  for (const kind of kinds) {
    const f = newModel(kind === 'all');
    adders[kind](f);
    const options = new rh.File3dmWriteOptions();
    options.version = version;
    const bytes = f.toByteArrayOptions(options);
    const summary = await summarizeBytes(bytes);
    const base = join(outDir, `v${version}-${kind}`);
    if (!summary) {
      process.stderr.write(`rhino3dm could not read back its own ${base}.3dm\n`);
      failures++;
      continue;
    }
    writeFileSync(base + '.3dm', bytes);
    writeFileSync(base + '.json', canonicalJson(summary) + '\n');
  }
}
process.exit(failures ? 1 : 0);
