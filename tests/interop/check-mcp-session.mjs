// check-mcp-session.mjs <vorlik> <workdir> <client>
//
// A real MCP client ("sdk": @modelcontextprotocol/sdk 1.x; "v2-auto":
// @modelcontextprotocol/client 2.x with versionNegotiation 'auto') edits a
// session's model through `vorlik mcp`: a new model, a grouped batch with a
// "$1" reference, undo, a paged model_list, a render, a save to .3dm
// (rhino3dm must read it) and to .stl (closed by our edge statistics). Then
// it attaches the session to a fake window started here, forwards a
// model_command, renders into out_dir and, once the window has closed,
// gets the lost connection reported.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { mkdirSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import net from 'node:net';
import rhino from 'rhino3dm';
import { edgeProblems } from './stl-checks.mjs';
import { serverParams, watchServer, serverProblems } from './mcp-server-log.mjs';

const [vorlik, workdir, kind] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(`${workdir}/bridge`, { recursive: true });

const server = serverParams(vorlik, workdir, { VORLIK_BRIDGE_DIR: `${workdir}/bridge` });
let client;
if (kind === 'sdk') {
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
  client = new Client({ name: 'vorlik-interop', version: '1.0.0' });
  await client.connect(watchServer(new StdioClientTransport(server)));
} else {
  const { Client } = await import('@modelcontextprotocol/client');
  const { StdioClientTransport } = await import('@modelcontextprotocol/client/stdio');
  client = new Client({ name: 'vorlik-interop', version: '1.0.0' }, { versionNegotiation: { mode: 'auto' } });
  await client.connect(watchServer(new StdioClientTransport(server)));
}

const call = async (name, args) => client.callTool({ name, arguments: args });
const value = (result) => JSON.parse(result.content?.[0]?.text ?? 'null');

// The session's own model.
const fresh = value(await call('model_new', {}));
if (fresh?.ok !== true || fresh.objects !== 0) problems.push(`model_new: ${JSON.stringify(fresh)}`);
const batch = await call('model_command', {
  group: 'two circles',
  batch: [
    { command: 'circle', center: [0, 0, 0], radius: 4 },
    { command: 'copy', ids: '$1', by: [10, 0, 0] },
  ],
});
const batched = value(batch);
if (batched?.ok !== true || batched.undo !== 'two circles')
  problems.push(`grouped batch: ${JSON.stringify(batched).slice(0, 400)}`);
const undone = value(await call('model_undo', {}));
if (undone?.steps !== 1 || undone.undo !== null) problems.push(`undo: ${JSON.stringify(undone)}`);
const points = [];
for (let i = 0; i < 120; ++i) points.push({ command: 'point', at: [i, 0, 0] });
await call('model_command', { batch: points });
const listed = value(await call('model_list', { limit: 10 }));
if (listed?.objects?.length !== 10) problems.push(`model_list limit 10: ${JSON.stringify(listed).slice(0, 300)}`);
await call('model_new', {});
const built = await call('model_insert_recipe', {
  recipe: { name: 'disc', metal: 'silver_925', ops: [{ id: 'd', op: 'shape', type: 'circle', width: 10 },
    { id: 't', op: 'tier', profile: 'd', thickness: 1.0 }] },
});
if (built.isError) problems.push(`model_insert_recipe: ${built.content?.[0]?.text?.slice(0, 300)}`);
const render = await call('model_render', { views: 'top', image_size: 64 });
const rendered = (render.content ?? []).map((i) => i.type).join(',');
if (!render.isError && rendered !== 'text,image') problems.push(`model_render content ${rendered}`);
if (render.isError && !(render.content?.[0]?.text ?? '').includes('rendering unavailable'))
  problems.push(`model_render: ${render.content?.[0]?.text}`);
const saved = value(await call('model_save', { path: 'disc.3dm' }));
if (saved?.ok !== true) problems.push(`model_save .3dm: ${JSON.stringify(saved)}`);
const rh = await rhino();
const file = existsSync(`${workdir}/disc.3dm`) && rh.File3dm.fromByteArray(new Uint8Array(readFileSync(`${workdir}/disc.3dm`)));
if (!file || file.objects().count === 0) problems.push('rhino3dm reads no objects in disc.3dm');
const cast = value(await call('model_save', { path: 'disc.stl' }));
if (cast?.ok !== true) problems.push(`model_save .stl: ${JSON.stringify(cast).slice(0, 300)}`);
else problems.push(...edgeProblems(`${workdir}/disc.stl`));

// A fake window: one info file, a loopback listener answering each line.
const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const received = [];
const sockets = new Set();
const window = net.createServer((socket) => {
  sockets.add(socket);
  let pending = '';
  socket.on('data', (chunk) => {
    pending += chunk;
    for (let at; (at = pending.indexOf('\n')) >= 0;) {
      const request = JSON.parse(pending.slice(0, at));
      pending = pending.slice(at + 1);
      received.push(request);
      let result = { ok: true };
      if (request.method === 'state') result = { ok: true, title: 'Ring', selected: [] };
      if (request.method === 'render')
        result = { images: request.params.views.map((view) => ({ view, data: pixel })) };
      if (request.method === 'command') result = { ok: true, id: 'w1', echo: request.params };
      socket.write(`${JSON.stringify({ jsonrpc: '2.0', id: request.id, result })}\n`);
    }
  });
});
await new Promise((done) => window.listen(0, '127.0.0.1', done));
writeFileSync(`${workdir}/bridge/window.json`, JSON.stringify({
  pid: process.pid, port: window.address().port, token: 'secret-token', title: 'Ring', started: 1,
}));

const attached = await call('model_attach', { session: 'w' });
const attachedValue = value(attached);
if (attached.isError || attachedValue?.attached?.title !== 'Ring')
  problems.push(`model_attach: ${JSON.stringify(attachedValue).slice(0, 300)}`);
if (JSON.stringify(attached).includes('secret-token')) problems.push('the token reached the agent');
const forwarded = await call('model_command', { session: 'w', command: { command: 'point', at: [0, 0, 0] } });
if (forwarded.isError || value(forwarded)?.id !== 'w1') problems.push(`forwarded command: ${forwarded.content?.[0]?.text}`);
if (received.at(-1)?.method !== 'command') problems.push('the window got no command');
const windowRender = await call('model_render', { session: 'w', views: 'top', out_dir: 'window_pics' });
if (windowRender.isError || !existsSync(`${workdir}/window_pics/model_top.png`))
  problems.push(`window render: ${JSON.stringify(windowRender.content?.map((i) => i.text ?? i.type))}`);

for (const socket of sockets) socket.destroy();
await new Promise((done) => window.close(done));
const lost = await call('model_layers', { session: 'w' });
const lostText = lost.content?.[0]?.text ?? '';
if (!lost.isError || !/went away|closed the connection|no answer/.test(lostText))
  problems.push(`after the window closed: ${lostText}`);

await client.close();
problems.push(...serverProblems());
if (problems.length) {
  process.stderr.write(`${kind}:\n  ${problems.join('\n  ')}\n`);
  process.exit(1);
}
