// The canonical summary of a .3dm file as rhino3dm reads it. threedm_tool
// dump prints the same shape for what our reader read, so the two can be
// compared field by field (compare.mjs). Only rhino3dm's documented API is
// used. Colours are [r, g, b, a] with a as opacity (rhino3dm's sense).
import rhino3dm from 'rhino3dm';

// A failure inside rhino3dm makes node print the module's whole minified
// source as context; report the message and the first frames instead.
function shortFailure(e) {
  const text = e && e.stack ? e.stack.split('\n').slice(0, 4).join('\n') : String(e);
  process.stderr.write(text.slice(0, 2000) + '\n');
  process.exit(3);
}
process.on('uncaughtException', shortFailure);
process.on('unhandledRejection', shortFailure);

let modulePromise = null;
export function rhino() {
  // The module prints nothing on its own, but its error paths dump its whole
  // source: keep its output off standard output.
  modulePromise ??= rhino3dm({ print: (t) => process.stderr.write(t + '\n'), printErr: () => {} });
  return modulePromise;
}

// At most this many items of a long list go into a digest, picked evenly,
// so that large meshes still compare without huge summaries.
export const SAMPLE_LIMIT = 64;
export function sampleIndices(n) {
  if (n <= SAMPLE_LIMIT) return [...Array(n).keys()];
  return [...Array(SAMPLE_LIMIT).keys()].map((i) => Math.floor((i * n) / SAMPLE_LIMIT));
}

const colour = (c) => [c.r, c.g, c.b, c.a];
const enumValue = (e) => (typeof e === 'number' ? e : e.value);
const fileClassOf = (g) => {
  const name = g.constructor.name;
  return name === 'InstanceReference' ? 'ON_InstanceRef' : 'ON_' + name;
};

function curveDigest(rh, c) {
  const cls = fileClassOf(c);
  const d = { class: cls, domain: c.domain };
  switch (cls) {
    case 'ON_LineCurve':
      d.from = c.line.from;
      d.to = c.line.to;
      break;
    case 'ON_ArcCurve':
      d.radius = c.radius;
      d.angle = c.angleRadians;
      d.center = c.arc().center;
      d.start = c.pointAtStart;
      d.end = c.pointAtEnd;
      break;
    case 'ON_PolylineCurve':
      d.pointCount = c.pointCount;
      d.points = sampleIndices(c.pointCount).map((i) => c.point(i));
      break;
    case 'ON_NurbsCurve': {
      const pts = c.points();
      d.dimension = c.dimension;
      d.order = c.order;
      d.rational = c.isRational;
      d.cvCount = pts.count;
      d.knots = c.knots().toList();
      // homogeneous control points [x*w, y*w, z*w, w]
      d.cvs = sampleIndices(pts.count).map((i) => pts.get(i));
      break;
    }
    case 'ON_PolyCurve':
      d.segments = [];
      for (let i = 0; i < c.segmentCount; i++) d.segments.push(curveDigest(rh, c.segmentCurve(i)));
      break;
    default:
      break;
  }
  return d;
}

function surfaceDigest(g) {
  const u = g.domain(0);
  const v = g.domain(1);
  const d = { domainU: u, domainV: v };
  // Evaluations make the surface kinds comparable whatever their fields.
  d.corners = [
    g.pointAt(u[0], v[0]), g.pointAt(u[1], v[0]), g.pointAt(u[0], v[1]), g.pointAt(u[1], v[1]),
    g.pointAt(0.5 * (u[0] + u[1]), 0.5 * (v[0] + v[1])),
  ];
  return d;
}

function geometryDigest(rh, g) {
  const cls = fileClassOf(g);
  if (g instanceof rh.Curve) return curveDigest(rh, g);
  const d = { class: cls };
  switch (cls) {
    case 'ON_Point':
      d.location = g.location;
      break;
    case 'ON_PointCloud': {
      const pts = g.getPoints();
      d.count = g.count;
      d.points = sampleIndices(pts.length).map((i) => pts[i]);
      break;
    }
    case 'ON_Mesh': {
      const vs = g.vertices();
      const fs = g.faces();
      d.vertexCount = vs.count;
      d.faceCount = fs.count;
      d.quadCount = fs.quadCount;
      d.vertices = sampleIndices(vs.count).map((i) => vs.get(i));
      d.faces = sampleIndices(fs.count).map((i) => fs.get(i));
      break;
    }
    case 'ON_NurbsSurface': {
      const pts = g.points();
      d.orderU = g.orderU;
      d.orderV = g.orderV;
      d.rational = g.isRational;
      d.countU = pts.countU;
      d.countV = pts.countV;
      d.knotsU = g.knotsU().toList();
      d.knotsV = g.knotsV().toList();
      const n = pts.countU * pts.countV;
      d.cvs = sampleIndices(n).map((k) => pts.get(Math.floor(k / pts.countV), k % pts.countV));
      Object.assign(d, surfaceDigest(g));
      break;
    }
    case 'ON_PlaneSurface':
    case 'ON_RevSurface':
    case 'ON_Surface':
      // rhino3dm hands plane surfaces (and other kinds it has no class for)
      // out as a bare Surface; compare.mjs lets that name match any surface.
      Object.assign(d, surfaceDigest(g));
      break;
    case 'ON_Extrusion':
      d.pathStart = g.pathStart;
      d.pathEnd = g.pathEnd;
      d.profileCount = g.profileCount;
      d.capStart = g.isCappedAtBottom;
      d.capEnd = g.isCappedAtTop;
      {
        const m = g.getMesh(rh.MeshType.Render);
        d.renderMesh = m ? { vertexCount: m.vertices().count, faceCount: m.faces().count } : null;
      }
      break;
    case 'ON_Brep': {
      const faces = g.faces();
      d.faceCount = faces.count;
      d.edgeCount = g.edges().count;
      d.vertexCount = g.vertices().count;
      d.surfaceCount = g.surfaces().count;
      d.solid = g.isSolid;
      d.vertices = sampleIndices(g.vertices().count).map((i) => g.vertices().get(i).location);
      d.faces = [];
      for (let i = 0; i < faces.count; i++) {
        const f = faces.get(i);
        const loops = [];
        for (let j = 0; j < f.loops.count; j++) loops.push(f.loops.get(j).trimCount);
        d.faces.push({ reversed: f.orientationIsReversed, loopTrimCounts: loops });
      }
      break;
    }
    case 'ON_InstanceRef':
      d.definition = g.parentIdefId;
      d.xform = g.xform.toFloatArray(true);
      break;
    default:
      break;
  }
  return d;
}

// extended: also the user strings rhino3dm keeps on layers and geometry,
// which our model carries as opaque user data (used by the round-trip check).
export async function summarizeBytes(bytes, { extended = false } = {}) {
  const rh = await rhino();
  const file = rh.File3dm.fromByteArray(bytes);
  if (!file) return null;
  const out = { archiveVersion: file.archiveVersion, layers: [], blocks: [], objects: [], documentStrings: [] };
  const layers = file.layers();
  for (let i = 0; i < layers.count; i++) {
    const l = layers.get(i);
    const s = { name: l.name, id: l.id, parent: l.parentLayerId, color: colour(l.color), visible: l.visible, locked: l.locked };
    if (extended) s.userStrings = l.getUserStrings();
    out.layers.push(s);
  }
  const defs = file.instanceDefinitions();
  for (let i = 0; i < defs.count; i++) {
    const d = defs.get(i);
    out.blocks.push({ name: d.name, id: d.id, description: d.description, members: [...d.getObjectIds()] });
  }
  const objects = file.objects();
  for (let i = 0; i < objects.count; i++) {
    const o = objects.get(i);
    const a = o.attributes();
    const g = o.geometry();
    const s = {
      id: a.id,
      class: fileClassOf(g),
      layer: a.layerIndex,
      name: a.name,
      mode: enumValue(a.mode),
      colorSource: enumValue(a.colorSource),
      color: colour(a.objectColor),
      userStrings: a.getUserStrings(),
      geometry: geometryDigest(rh, g),
    };
    if (extended) s.geometryUserStrings = g.getUserStrings();
    out.objects.push(s);
  }
  // Order in the object table is not part of what a file means.
  out.objects.sort((p, q) => (p.id < q.id ? -1 : p.id > q.id ? 1 : 0));
  const strings = file.strings();
  for (let i = 0; i < strings.count; i++) out.documentStrings.push(strings.get(i));
  return out;
}

// JSON with keys sorted at every level, as nlohmann::json prints it.
export function canonicalJson(value) {
  const sortKeys = (v) => {
    if (Array.isArray(v)) return v.map(sortKeys);
    if (v && typeof v === 'object') {
      return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortKeys(v[k])]));
    }
    return v;
  };
  return JSON.stringify(sortKeys(value), null, 1);
}
