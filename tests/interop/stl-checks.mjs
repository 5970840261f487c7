// STL checks shared by the interoperability scripts.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

// Closed and consistently oriented: a directed edge a->b appears once and
// b->a once. Vertices are matched by their exact float bits, as they were
// written.
export function edgeProblems(path) {
  const bytes = readFileSync(path);
  const count = bytes.readUInt32LE(80);
  if (bytes.length !== 84 + 50 * count) return [`${path}: ${bytes.length} bytes for ${count} triangles`];
  if (count === 0) return [`${path}: no triangles`];
  const ids = new Map();
  const id = (o) => {
    const key = bytes.toString('hex', o, o + 12);
    if (!ids.has(key)) ids.set(key, ids.size);
    return ids.get(key);
  };
  const directed = new Map();
  for (let t = 0; t < count; ++t) {
    const base = 84 + 50 * t + 12;
    const v = [id(base), id(base + 12), id(base + 24)];
    for (let k = 0; k < 3; ++k) {
      const key = `${v[k]},${v[(k + 1) % 3]}`;
      directed.set(key, (directed.get(key) ?? 0) + 1);
    }
  }
  let open = 0, repeated = 0;
  for (const [key, n] of directed) {
    const [a, b] = key.split(',');
    if (n > 1) repeated += 1;
    if ((directed.get(`${b},${a}`) ?? 0) !== n) open += 1;
  }
  const found = [];
  if (open) found.push(`${path}: ${open} edges without a twin running the other way (open or flipped)`);
  if (repeated) found.push(`${path}: ${repeated} edges used by more than two triangles the same way`);
  return found;
}

// admesh on a casting: no facet with a disconnected edge before it mends
// anything, no edge it had to join, no facet it had to turn round.
export function admeshProblems(admesh, casting) {
  let report = '';
  try {
    report = execFileSync(admesh, [casting], { encoding: 'utf8' });
  } catch (e) {
    return [`admesh ${casting} failed: ${e.message}`];
  }
  const number = (label, column = 1) => {
    const line = report.split('\n').find((l) => l.trimStart().startsWith(label));
    if (!line) return undefined;
    const values = line.slice(line.indexOf(':') + 1).trim().split(/\s+/).map(Number);
    return values[column - 1];
  };
  const found = [];
  for (const label of ['Facets with 1 disconnected edge', 'Facets with 2 disconnected edges',
                       'Facets with 3 disconnected edges', 'Edges fixed', 'Backwards edges']) {
    const value = number(label);
    if (value !== 0) found.push(`admesh ${casting}: ${label} ${value ?? 'not reported'}`);
  }
  return found;
}
