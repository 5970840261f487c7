// check-build.mjs <vorlik> <recipe.json> <workdir> <glb-validate.mjs> [admesh]
//
// Builds the recipe with `vorlik build` and lets outside programs judge what
// it wrote: rhino3dm opens the .3dm with the layers and the recipe string,
// the Khronos validator passes the .glb, and every STL is closed: each edge
// is shared by exactly two triangles running it in opposite directions (our
// own count), and admesh finds nothing to mend in the casting.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { rhino, summarizeBytes } from './summary.mjs';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';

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

for (const stl of byExt('.stl')) problems.push(...edgeProblems(stl));

// admesh judges the casting, the STL that is not one of the parts.
if (admesh) problems.push(...admeshProblems(admesh, outputs.find((p) => p.endsWith('.stl') && !/_part\d+_/.test(p))));

if (problems.length) {
  for (const p of problems) process.stderr.write(`${p}\n`);
  process.exit(1);
}
process.stdout.write(`${recipe}: ${outputs.length} files, all judged sound\n`);
