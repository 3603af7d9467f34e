// Sequential no-op calls through the real channel, for the round-trip figures.
'use strict';
window.bench = async (n) => {
  const headers = { 'Content-Type': 'application/json', 'x-invoke-key': window.__HX__.invokeKey };
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    const r = await fetch('ipc://localhost/test_noop', { method: 'POST', headers, body: '{}' });
    await r.json();
  }
  return performance.now() - t0;
};
