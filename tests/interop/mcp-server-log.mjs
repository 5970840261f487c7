// How the MCP checks start `vorlik mcp`, and what it writes on its standard
// error while a client drives it: that is shown when the check fails, and a
// sanitizer's report in it fails the check (the server's exit status is not
// seen by the client).

let log = '';

// How the checks start `vorlik mcp`: in the check's own environment (plus
// `env`), its standard error piped. The SDK hands a server only a few
// variables of its own choosing otherwise, and a sanitizer build's options
// (its suppressions, its exit status) would not reach it.
export function serverParams(vorlik, cwd, env = {}) {
  return { command: vorlik, args: ['mcp'], cwd, stderr: 'pipe', env: { ...process.env, ...env } };
}

// Keeps the server's standard error (the transport made with stderr 'pipe').
export function watchServer(transport) {
  transport.stderr?.on('data', (chunk) => { log += chunk; });
  return transport;
}

// Problems the log shows: a sanitizer's report.
export function serverProblems() {
  const report = /(Address|Thread|Leak|UndefinedBehavior)Sanitizer|runtime error:/.exec(log);
  return report ? [`the server reported: ${log.slice(Math.max(0, report.index - 200), report.index + 2000)}`] : [];
}

process.on('exit', (code) => {
  if (code !== 0 && log) process.stderr.write(`the server's standard error:\n${log}\n`);
});
