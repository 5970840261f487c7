// What `vorlik mcp` writes on its standard error while a client drives it.
// It is shown when the check fails, and a sanitizer's report in it fails
// the check: the server's exit status is not seen by the client.

let log = '';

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
