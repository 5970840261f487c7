// check-build.mjs <vorlik> <recipe.json> <workdir> <glb-validate.mjs> [admesh]
//
// Builds the recipe with `vorlik build` and lets outside programs judge what
// it wrote: rhino3dm opens the .3dm with the layers and the recipe string,
// the Khronos validator passes the .glb, and every STL is closed: each edge
// is shared by exactly two triangles running it in opposite directions (our
// own count), and admesh finds nothing to mend in the casting.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { rhino, summarizeBytes } from './summary.mjs';

const [vorlik, recipe, workdir, validateGlb, admesh] = process.argv.slice(2);
const problems = [];

// Key order aside, the same JSON value gives the same text.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object')
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  return JSON.stringify(value);
}

rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });
const run = spawnSync(vorlik, ['build', recipe, '-o', workdir], { encoding: 'utf8', maxBuffer: 1 << 28 });
if (run.status !== 0) {
  process.stderr.write(`vorlik build ${recipe} exited ${run.status}\n${run.stderr}\n${run.stdout.slice(0, 4000)}\n`);
  process.exit(1);
}
const summary = JSON.parse(run.stdout);
const outputs = summary.outputs;
const byExt = (ext) => outputs.filter((p) => p.endsWith(ext));

// The .3dm, as rhino3dm reads it.
const [threedm] = byExt('.3dm');
const model = await summarizeBytes(new Uint8Array(readFileSync(threedm)));
if (!model) {
  problems.push(`rhino3dm cannot read ${threedm}`);
} else {
  const layers = new Set(model.layers.map((l) => l.name));
  for (const name of ['Metal', 'Gem', 'Prongs', 'Cutting Objects', 'Creation Curves', 'Production'])
    if (!layers.has(name)) problems.push(`${threedm}: no layer '${name}' (has ${[...layers].join(', ')})`);
  const recipeString = model.documentStrings.find(([key]) => key === 'vorlik.recipe');
  if (!recipeString) problems.push(`${threedm}: no document string 'vorlik.recipe'`);
  else if (canonical(JSON.parse(recipeString[1])) !== canonical(JSON.parse(readFileSync(recipe, 'utf8'))))
    problems.push(`${threedm}: 'vorlik.recipe' does not hold the recipe`);
}

// Every object rhino3dm reads, block members included, is valid there.
{
  const rh = await rhino();
  const file = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(threedm)));
  const objects = file ? file.objects() : { count: 0 };
  const blockMembers = new Set();
  if (file) {
    const defs = file.instanceDefinitions();
    for (let i = 0; i < defs.count; i++) for (const id of defs.get(i).getObjectIds()) blockMembers.add(id);
  }
  const invalid = [];
  let firstLog = '';
  for (let i = 0; i < objects.count; i++) {
    const o = objects.get(i);
    const g = o.geometry();
    if (g && !g.isValid) {
      const id = o.attributes().id;
      invalid.push(`${g.constructor.name} ${id}${blockMembers.has(id) ? ' (block member)' : ''}`);
      if (!firstLog) {
        const checked = g.isValidWithLog;
        firstLog = Array.isArray(checked) ? String(checked[1]).slice(0, 1500) : '';
      }
    }
  }
  if (invalid.length)
    problems.push(`${threedm}: rhino3dm finds ${invalid.length} of ${objects.count} objects invalid: ` +
                  `${invalid.slice(0, 8).join(', ')}\n${firstLog}`);
}

// The .glb, by the Khronos validator.
const glb = spawnSync(process.execPath, [validateGlb, ...byExt('.glb')], { encoding: 'utf8' });
if (glb.status !== 0) problems.push(`gltf-validator: ${glb.stderr.trim()}`);

// Closed and consistently oriented: a directed edge a->b appears once and
// b->a once. Vertices are matched by their exact float bits, as they were
// written.
function edgeProblems(path) {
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
for (const stl of byExt('.stl')) problems.push(...edgeProblems(stl));

// admesh on the casting: no facet with a disconnected edge before it mends
// anything, no edge it had to join, no facet it had to turn round.
if (admesh) {
  const casting = outputs.find((p) => p.endsWith('.stl') && !/_part\d+_/.test(p));
  let report = '';
  try {
    report = execFileSync(admesh, [casting], { encoding: 'utf8' });
  } catch (e) {
    problems.push(`admesh ${casting} failed: ${e.message}`);
  }
  const number = (label, column = 1) => {
    const line = report.split('\n').find((l) => l.trimStart().startsWith(label));
    if (!line) return undefined;
    const values = line.slice(line.indexOf(':') + 1).trim().split(/\s+/).map(Number);
    return values[column - 1];
  };
  for (const label of ['Facets with 1 disconnected edge', 'Facets with 2 disconnected edges',
                       'Facets with 3 disconnected edges', 'Edges fixed', 'Backwards edges']) {
    const value = number(label);
    if (value !== 0) problems.push(`admesh ${casting}: ${label} ${value ?? 'not reported'}`);
  }
}

if (problems.length) {
  for (const p of problems) process.stderr.write(`${p}\n`);
  process.exit(1);
}
process.stdout.write(`${recipe}: ${outputs.length} files, all judged sound\n`);
