// check-mcp.mjs <vorlik> <workdir> <client>
//
// A real MCP client drives `vorlik mcp` over standard input and output:
// client "sdk" is @modelcontextprotocol/sdk 1.x, "v2" is
// @modelcontextprotocol/client 2.x with its default negotiation and
// "v2-auto" the same with versionNegotiation mode 'auto' (which probes and
// falls back to the initialize handshake). Each must connect at protocol
// "2025-11-25", read the server's name, version and instructions, list the
// 29 tools and call vorlik_ops, vorlik_guide and vorlik_build; the build's
// structured content must pass the client's own output-schema check.
//
// Exit 0 when all holds; 1 with what failed on standard error.
import { mkdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { serverParams, watchServer, serverProblems } from './mcp-server-log.mjs';

const [vorlik, workdir, kind] = process.argv.slice(2);
const problems = [];
rmSync(workdir, { recursive: true, force: true });
mkdirSync(workdir, { recursive: true });

const recipe = {
  name: 'disc', metal: 'silver_925',
  ops: [{ id: 'd', op: 'shape', type: 'circle', width: 10 }, { id: 't', op: 'tier', profile: 'd', thickness: 1.0 }],
};
writeFileSync(`${workdir}/disc.json`, JSON.stringify(recipe));

const server = serverParams(vorlik, workdir);
let client, negotiated;
if (kind === 'sdk') {
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
  const transport = watchServer(new StdioClientTransport(server));
  // The client hands the negotiated version to transports that take it.
  transport.setProtocolVersion = (version) => { negotiated = version; };
  client = new Client({ name: 'vorlik-interop', version: '1.0.0' });
  await client.connect(transport);
} else {
  const { Client } = await import('@modelcontextprotocol/client');
  const { StdioClientTransport } = await import('@modelcontextprotocol/client/stdio');
  const options = kind === 'v2-auto' ? { versionNegotiation: { mode: 'auto' } } : {};
  client = new Client({ name: 'vorlik-interop', version: '1.0.0' }, options);
  await client.connect(watchServer(new StdioClientTransport(server)));
  negotiated = client.getNegotiatedProtocolVersion();
}

if (negotiated !== '2025-11-25') problems.push(`negotiated ${negotiated}, not 2025-11-25`);
const info = client.getServerVersion();
if (info?.name !== 'vorlik' || info?.version !== '1.0.9') problems.push(`server info ${JSON.stringify(info)}`);
const instructions = client.getInstructions() ?? '';
if (!instructions.startsWith('Vorlik (Brisolt Vorlik) builds jewelry CAD'))
  problems.push(`instructions ${JSON.stringify(instructions.slice(0, 80))}`);

const { tools } = await client.listTools();
if (tools.length !== 29) problems.push(`${tools.length} tools, not 29`);
if (tools.at(-1)?.name !== 'model_select') problems.push(`the last tool is ${tools.at(-1)?.name}`);

const ops = await client.callTool({ name: 'vorlik_ops', arguments: { ops: ['tier'] } });
const opsText = ops.content?.[0]?.text ?? '';
if (ops.isError || !JSON.parse(opsText).ops?.tier) problems.push(`vorlik_ops: ${opsText.slice(0, 200)}`);

const guide = await client.callTool({ name: 'vorlik_guide', arguments: {} });
if (guide.isError || !(guide.content?.[0]?.text ?? '').length) problems.push('vorlik_guide gave no text');

// callTool checks structuredContent against the tool's outputSchema itself
// and throws when it does not fit.
const built = await client.callTool({
  name: 'vorlik_build', arguments: { recipe_path: 'disc.json', views: ['top'], image_size: 64 },
});
if (built.isError) problems.push(`vorlik_build failed: ${built.content?.[0]?.text?.slice(0, 400)}`);
if (built.structuredContent?.build_ok !== true) problems.push('vorlik_build: structuredContent.build_ok is not true');
const outputs = built.structuredContent?.outputs ?? [];
if (outputs.length !== 3) problems.push(`vorlik_build outputs ${JSON.stringify(outputs)}`);
for (const file of ['disc.3dm', 'disc.stl', 'disc.glb'])
  if (!existsSync(`${workdir}/vorlik_out/${file}`)) problems.push(`vorlik_build did not write ${file}`);
const kinds = (built.content ?? []).map((item) => item.type).join(',');
if (kinds !== 'text,text,image' && kinds !== 'text,text') problems.push(`vorlik_build content ${kinds}`);

await client.close();
problems.push(...serverProblems());
if (problems.length) {
  process.stderr.write(`${kind}:\n  ${problems.join('\n  ')}\n`);
  process.exit(1);
}
