// Opens the overlay WebSocket the way the overlay host page does (same host and port as the page,
// token from "t") and keeps every frame and the close for the test to read.
const token = new URLSearchParams(location.search).get("t") ?? "";
const frames = [];
window.__overlay = { frames, closed: null, error: false };
const ws = new WebSocket(`ws://${location.host}/ws?t=${encodeURIComponent(token)}`);
ws.onmessage = (e) => {
  frames.push(e.data);
  document.getElementById("frames").textContent = frames.join("\n");
};
ws.onerror = () => {
  window.__overlay.error = true;
};
ws.onclose = (e) => {
  window.__overlay.closed = { code: e.code, clean: e.wasClean };
};
