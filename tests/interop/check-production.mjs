// check-production.mjs <vorlik> <workdir> [admesh]
//
// A stud pendant made in `vorlik model`: a plate with a gallery under it,
// three stones set by gem and three more by set_stones, a post and its
// butterfly back. Every check row passes; production writes the piece and
// its back as files of their own and laid apart in one file, each STL
// closed by our edge count and admesh. rhino3dm reads the post's record
// and the back's part mark from the saved .3dm. Opened again, the .3dm's
// casting written by `vorlik model -o x.stl` and `vorlik export --stl` is
// the joined casting, with no note that it is not one.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { admeshProblems, edgeProblems } from './stl-checks.mjs';
import { rhino } from './summary.mjs';

const [vorlik, workdir, admesh] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const piece = `${workdir}/piece.3dm`;
const files = `${workdir}/files.stl`;
const back = `${workdir}/files_part1_earring-back.stl`;
const apart = `${workdir}/apart.stl`;
const commands = [
  { command: 'box', corner: [0, 0, 0], size: [16, 12, 2] },
  { command: 'gallery', id: '$1.id' },
  { command: 'gem', on: '$2.id', stones: [{ at: [5, 6, 2], size: 2 }, { at: [8, 6, 2], size: 2 }, { at: [11, 6, 2], size: 2 }] },
  { command: 'set_stones', stones: [{ at: [4, 2.5, 2], size: 1.5 }, { at: [5.7, 2.5, 2], size: 1.5 }, { at: [4.85, 3.97, 2], size: 1.5 }] },
  { command: 'earring_post', at: [8, 6, 0.2] },
  { command: 'earring_back', post: '$5.id' },
  { command: 'checks' },
  { command: 'production', path: files, parts: 'files' },
  { command: 'production', path: apart },
];
const commandFile = `${workdir}/commands.json`;
writeFileSync(commandFile, JSON.stringify(commands));
const run = spawnSync(vorlik, ['model', commandFile, '-o', piece], { encoding: 'utf8' });
if (run.status !== 0) {
  process.stderr.write(`vorlik model exited ${run.status}\n${run.stderr}\n${(run.stdout ?? '').slice(0, 4000)}\n`);
  process.exit(1);
}
const results = JSON.parse(run.stdout).results;
results.forEach((r, i) => { if (r.ok !== true) problems.push(`command ${i + 1}: ${JSON.stringify(r).slice(0, 400)}`); });
const [, , , setStones, post, earringBack, checks, filesRun, apartRun] = results;

if (setStones?.stones + setStones?.left_out !== 3) problems.push(`set_stones: ${JSON.stringify(setStones)}`);
for (const row of checks?.checks ?? [])
  if (row.ok !== true) problems.push(`checks: ${row.check} fails: ${JSON.stringify(row).slice(0, 300)}`);
for (const name of ['closed_metal', 'one_piece', 'watertight', 'stones_held', 'prongs_on_metal', 'parts_apart'])
  if (!(checks?.checks ?? []).some((row) => row.check === name)) problems.push(`checks: no ${name} row`);
if (checks?.cast_parts?.length !== 1) problems.push(`checks: cast parts ${JSON.stringify(checks?.cast_parts)}`);
if (filesRun?.path !== files || filesRun?.part_paths?.[0]?.path !== back)
  problems.push(`production files: ${JSON.stringify(filesRun).slice(0, 400)}`);
if (apartRun?.parts_apart?.length !== 1) problems.push(`production apart: ${JSON.stringify(apartRun).slice(0, 400)}`);
if (!apartRun?.timing_ms?.join_reused && apartRun?.timing_ms?.join_reused !== 0)
  problems.push(`production apart did not reuse the join: ${JSON.stringify(apartRun?.timing_ms)}`);

// --- every casting closed ------------------------------------------------------
function closed(path) {
  if (!existsSync(path)) return [`${path} was not written`];
  const found = edgeProblems(path);
  if (admesh) found.push(...admeshProblems(admesh, path));
  return found;
}
for (const path of [files, back, apart]) problems.push(...closed(path));

// --- the links in the saved file -------------------------------------------------
const rh = await rhino();
const doc = rh.File3dm.fromByteArray(new Uint8Array(readFileSync(piece)));
if (!doc) problems.push(`rhino3dm cannot read ${piece}`);
else {
  const objects = doc.objects();
  let posts = 0, backs = 0;
  for (let i = 0; i < objects.count; ++i) {
    const a = objects.get(i).attributes();
    const record = a.getUserString('vorlik.post');
    if (record) {
      posts += 1;
      const r = JSON.parse(record);
      if (r.notch_at !== 1.6 || r.length !== 10 || r.diameter !== 0.9 || a.name !== 'Earring post')
        problems.push(`post record ${record} on ${a.name}`);
      if (a.id !== post?.id) problems.push(`the post record is on ${a.id}, not ${post?.id}`);
    }
    if (a.getUserString('vorlik.part') === 'earring back') {
      backs += 1;
      if (a.id !== earringBack?.id) problems.push(`the back mark is on ${a.id}, not ${earringBack?.id}`);
    }
  }
  if (posts !== 1 || backs !== 1) problems.push(`rhino3dm reads ${posts} posts and ${backs} backs`);
}

// --- the opened file's casting ----------------------------------------------------
const empty = `${workdir}/empty.json`;
writeFileSync(empty, '[]');
const cast = `${workdir}/cast.stl`;
const reopened = spawnSync(vorlik, ['model', '--open', piece, '--run', empty, '-o', cast], { encoding: 'utf8' });
if (reopened.status !== 0) problems.push(`vorlik model -o ${cast} exited ${reopened.status}: ${reopened.stderr}`);
if (reopened.stderr.includes('not written as one casting')) problems.push(`vorlik model -o: ${reopened.stderr}`);
problems.push(...closed(cast));
const exported = `${workdir}/export.stl`;
const exporting = spawnSync(vorlik, ['export', piece, '--stl', exported], { encoding: 'utf8' });
if (exporting.status !== 0) problems.push(`vorlik export exited ${exporting.status}: ${exporting.stderr}`);
if (exporting.stderr !== '') problems.push(`vorlik export said: ${exporting.stderr}`);
problems.push(...closed(exported));
// Both hold the joined piece and its back laid apart, as production writes them.
if (existsSync(cast) && existsSync(exported) && existsSync(apart)) {
  const count = (p) => readFileSync(p).readUInt32LE(80);
  if (count(cast) !== count(exported)) problems.push(`cast.stl has ${count(cast)} triangles, export.stl ${count(exported)}`);
}

if (problems.length) {
  process.stderr.write(problems.join('\n') + '\n');
  process.exit(1);
}
