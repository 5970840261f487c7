// The speed anchor for our solid booleans: the three cases of
// bench/solid_bench.cpp built from the same generators and run through the
// manifold-3d package (its documented JS API only). Prints one JSON object:
// per case the median of five runs in milliseconds and the result's
// triangle count.
//
// The generators below mirror bench/solid_bench.cpp (its gridBox lives in
// tests/kernel/geometry/mesh_fixtures.h) and Solid::sphere in
// kernel/geometry/solid.cpp line for line; change them together.
//   sphere(centre, r, segments): `segments` round the equator, segments/2
//     latitude bands, a pole vertex at each end (south first), fans at the poles.
//   gridBox(lo, hi, nx, ny, nz): each face its own grid of cells, two
//     triangles per cell, vertices not shared between faces (merged on input).
//   revolve(x, y, profile, segments): rings of (radius, height) about the
//     vertical through (x, y), closed by a fan at the bottom and the top.
//   Cases: union of spheres r 10 at (0,0,0) and (7,0,0), 284 segments;
//     plate gridBox((0,0,0), (40,20,2), 220, 108, 4) minus 200 seat cutters
//     (20 x 10 at (1 + 2i, 1 + 2j), 20 segments) in one difference;
//     batch union of 300 prongs (20 x 15 at (0.8 + 2i, 0.6 + 1.3j)) with the plate.
//
// usage: node run.mjs [case ...]   (default: every case; a named case alone
// builds only its own inputs, as bench/whole-runs asks for the spheres)
import Module from 'manifold-3d';

const wasm = await Module();
wasm.setup();
const { Manifold, Mesh } = wasm;

function meshBuilder() {
  const pos = [];
  const tri = [];
  return {
    pos,
    tri,
    vertex(x, y, z) {
      pos.push(x, y, z);
      return pos.length / 3 - 1;
    },
    triangle(a, b, c) {
      tri.push(a, b, c);
    },
    solid() {
      const mesh = new Mesh({
        numProp: 3,
        vertProperties: new Float32Array(pos),
        triVerts: new Uint32Array(tri),
      });
      // Our solids join coincident vertices along open edges on input; this
      // is the package's documented way to do the same.
      mesh.merge();
      const m = new Manifold(mesh);
      if (m.status() !== 'NoError') throw new Error(`input rejected: ${m.status()}`);
      return m;
    },
  };
}

function sphere([cx, cy, cz], radius, segments) {
  const around = Math.max(segments, 3);
  const rings = Math.max(Math.floor(around / 2), 2);
  const b = meshBuilder();
  b.vertex(cx, cy, cz - radius);
  for (let i = 1; i < rings; ++i) {
    const theta = (Math.PI * i) / rings;
    const z = -Math.cos(theta) * radius;
    const r = Math.sin(theta) * radius;
    for (let j = 0; j < around; ++j) {
      const phi = (2 * Math.PI * j) / around;
      b.vertex(cx + r * Math.cos(phi), cy + r * Math.sin(phi), cz + z);
    }
  }
  const north = b.vertex(cx, cy, cz + radius);
  const ring = (i, j) => 1 + (i - 1) * around + (j % around);
  for (let j = 0; j < around; ++j) b.triangle(0, ring(1, j + 1), ring(1, j));
  for (let i = 1; i + 1 < rings; ++i) {
    for (let j = 0; j < around; ++j) {
      b.triangle(ring(i, j), ring(i, j + 1), ring(i + 1, j + 1));
      b.triangle(ring(i, j), ring(i + 1, j + 1), ring(i + 1, j));
    }
  }
  for (let j = 0; j < around; ++j) b.triangle(north, ring(rings - 1, j), ring(rings - 1, j + 1));
  return b.solid();
}

function gridBox(lo, hi, nx, ny, nz) {
  const b = meshBuilder();
  const n = [nx, ny, nz];
  for (let axis = 0; axis < 3; ++axis) {
    const u = (axis + 1) % 3;
    const v = (axis + 2) % 3;
    for (let side = 0; side < 2; ++side) {
      const base = b.pos.length / 3;
      for (let i = 0; i <= n[u]; ++i) {
        for (let j = 0; j <= n[v]; ++j) {
          const p = [0, 0, 0];
          p[axis] = side ? hi[axis] : lo[axis];
          p[u] = lo[u] + ((hi[u] - lo[u]) * i) / n[u];
          p[v] = lo[v] + ((hi[v] - lo[v]) * j) / n[v];
          b.vertex(p[0], p[1], p[2]);
        }
      }
      const at = (i, j) => base + i * (n[v] + 1) + j;
      for (let i = 0; i < n[u]; ++i) {
        for (let j = 0; j < n[v]; ++j) {
          if (side) {
            b.triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            b.triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
          } else {
            b.triangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
            b.triangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
          }
        }
      }
    }
  }
  return b.solid();
}

function revolve(x, y, profile, segments) {
  const b = meshBuilder();
  const bottom = b.vertex(x, y, profile[0][1]);
  for (const [r, z] of profile) {
    for (let j = 0; j < segments; ++j) {
      const a = (2 * Math.PI * j) / segments;
      b.vertex(x + r * Math.cos(a), y + r * Math.sin(a), z);
    }
  }
  const top = b.vertex(x, y, profile[profile.length - 1][1]);
  const at = (ring, j) => 1 + ring * segments + (j % segments);
  for (let j = 0; j < segments; ++j) b.triangle(bottom, at(0, j + 1), at(0, j));
  for (let i = 0; i + 1 < profile.length; ++i) {
    for (let j = 0; j < segments; ++j) {
      b.triangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
      b.triangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
    }
  }
  const last = profile.length - 1;
  for (let j = 0; j < segments; ++j) b.triangle(top, at(last, j), at(last, j + 1));
  return b.solid();
}

const plate = () => gridBox([0, 0, 0], [40, 20, 2], 220, 108, 4);

function seatCutters() {
  const profile = [
    [0.05, 0.6], [0.2, 0.8], [0.35, 1.0], [0.5, 1.2], [0.65, 1.4], [0.8, 1.6],
    [0.8, 1.75], [0.82, 1.9], [0.86, 2.05], [0.9, 2.2], [0.9, 2.8],
  ];
  const out = [];
  for (let i = 0; i < 20; ++i) for (let j = 0; j < 10; ++j) out.push(revolve(1 + 2 * i, 1 + 2 * j, profile, 20));
  return out;
}

function prongs() {
  const profile = [[0.3, 1.5], [0.3, 2.5], [0.3, 3.5], [0.28, 4.0], [0.2, 4.3]];
  const out = [];
  for (let i = 0; i < 20; ++i) for (let j = 0; j < 15; ++j) out.push(revolve(0.8 + 2 * i, 0.6 + 1.3 * j, profile, 20));
  return out;
}

// Median of five timed runs; the operation is forced to finish (the package
// evaluates lazily) by asking for the result's triangle count.
function time(run) {
  const ms = [];
  let triangles = 0;
  for (let k = 0; k < 5; ++k) {
    const t0 = process.hrtime.bigint();
    const result = run();
    triangles = result.numTri();
    const t1 = process.hrtime.bigint();
    ms.push(Number(t1 - t0) / 1e6);
    result.delete();
  }
  ms.sort((a, b) => a - b);
  return { ms: ms[2], triangles };
}

// Each case makes its inputs when it is asked for, before its timed runs.
const cases = {
  // The package's own sphere of 284 segments round (40,328 triangles) and
  // the same moved 7 mm: the figure whole runs are set against.
  UnionOfSpheres: () => {
    const a = Manifold.sphere(10, 284);
    const b = a.translate([7, 0, 0]);
    return time(() => Manifold.union(a, b));
  },
  UnionOfDenseSpheres: () => {
    const a = sphere([0, 0, 0], 10, 284);
    const b = sphere([7, 0, 0], 10, 284);
    return time(() => Manifold.union(a, b));
  },
  PlateMinusSeatCutters: () => {
    const base = plate();
    const cutters = seatCutters();
    return time(() => Manifold.difference([base, ...cutters]));
  },
  PlateWithProngs: () => {
    const base = plate();
    const pins = prongs();
    return time(() => Manifold.union([...pins, base]));
  },
};
const asked = process.argv.slice(2);
for (const name of asked)
  if (!(name in cases)) throw new Error(`unknown case '${name}' (${Object.keys(cases).join(', ')})`);
const results = {};
for (const name of asked.length ? asked : Object.keys(cases)) results[name] = cases[name]();
console.log(JSON.stringify({ library: 'manifold-3d', cases: results }, null, 2));
