// Field-by-field comparison of two canonical .3dm summaries. Numbers agree
// within a relative 1e-6 (mesh vertices and transforms pass through single
// precision on one side); ids compare ignoring case; objects are matched by
// id so that one missing object reads as one difference, not a cascade.
// rhino3dm names some surfaces only "ON_Surface" (it has no JS class for
// them): on the first side that name matches any surface class.
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function keyedObjects(summary) {
  if (!summary || !Array.isArray(summary.objects)) return summary;
  const objects = {};
  for (const o of summary.objects) objects[String(o.id).toLowerCase()] = o;
  return { ...summary, objects };
}

function walk(a, b, path, diffs, ignore) {
  if (diffs.length >= 40) return;
  if (typeof a === 'number' && typeof b === 'number') {
    const scale = Math.max(1, Math.abs(a), Math.abs(b));
    if (!(Math.abs(a - b) <= 1e-6 * scale)) diffs.push(`${path}: ${a} != ${b}`);
    return;
  }
  if (typeof a === 'string' && typeof b === 'string' && UUID.test(a) && UUID.test(b)) {
    if (a.toLowerCase() !== b.toLowerCase()) diffs.push(`${path}: ${a} != ${b}`);
    return;
  }
  if (Array.isArray(a) && Array.isArray(b)) {
    if (a.length !== b.length) diffs.push(`${path}: ${a.length} items != ${b.length} items`);
    for (let i = 0; i < Math.min(a.length, b.length); i++) walk(a[i], b[i], `${path}[${i}]`, diffs, ignore);
    return;
  }
  if (a && b && typeof a === 'object' && typeof b === 'object' && !Array.isArray(a) && !Array.isArray(b)) {
    const keys = [...new Set([...Object.keys(a), ...Object.keys(b)])].sort();
    for (const k of keys) {
      if (ignore.has(k)) continue;
      const p = `${path}.${k}`;
      if (k === 'class' && a[k] === 'ON_Surface' && /^ON_\w*Surface$/.test(b[k])) continue;
      if (!(k in a)) diffs.push(`${p}: missing on the first side`);
      else if (!(k in b)) diffs.push(`${p}: missing on the second side`);
      else walk(a[k], b[k], p, diffs, ignore);
    }
    return;
  }
  if (a !== b) diffs.push(`${path}: ${JSON.stringify(a)} != ${JSON.stringify(b)}`);
}

// The differences as readable lines (at most 40); empty when they agree.
export function compareSummaries(first, second, { ignore = [] } = {}) {
  const diffs = [];
  walk(keyedObjects(first), keyedObjects(second), '$', diffs, new Set(ignore));
  return diffs;
}
