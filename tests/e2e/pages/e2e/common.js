// Helpers the end-to-end tests call through the control channel. The same pages are served at
// hx://localhost (the application's origin) and hxtest://localhost (another origin).
'use strict';
window.e2e = {
  events: [],
  key() {
    return window.__HX__ ? window.__HX__.invokeKey : undefined;
  },
  // Calls a command over the real channel. opts: key (null sends none), body, type, headers, method.
  async call(command, args, opts = {}) {
    const headers = { 'Content-Type': opts.type || 'application/json' };
    const key = opts.key !== undefined ? opts.key : this.key();
    if (key !== null && key !== undefined) headers['x-invoke-key'] = key;
    Object.assign(headers, opts.headers || {});
    const body = opts.body !== undefined ? opts.body : JSON.stringify(args || {});
    try {
      const r = await fetch('ipc://localhost/' + encodeURIComponent(command),
        { method: opts.method || 'POST', headers, body });
      const type = r.headers.get('content-type') || '';
      const value = type.startsWith('application/json')
        ? await r.json() : new TextDecoder().decode(await r.arrayBuffer());
      return { status: r.status, type, value };
    } catch (e) {
      return { failed: String(e) };
    }
  },
};
if (window.__HX__) {
  window.__HX__.dispatch = (event, payload) => window.e2e.events.push({ event, payload });
}
