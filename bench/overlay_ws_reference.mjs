// The reference for the overlay fan-out: a Node `ws` server on 127.0.0.1 that takes the
// compact JSON text of one effect per line on stdin and broadcasts it to every open client of
// "/ws" as {"type":"fx","fx":…}, the frame text built once per line. It prints its port, then
// "ready <n>" whenever the count of open clients changes. Started by overlay_ws_compare_bench.
import { createInterface } from 'node:readline';
import { WebSocketServer } from 'ws';

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, path: '/ws', perMessageDeflate: false });
wss.on('listening', () => console.log(`port ${wss.address().port}`));
const report = () => console.log(`ready ${wss.clients.size}`);
wss.on('connection', (socket) => {
  socket.on('close', report);
  socket.on('error', () => {});
  report();
});

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const frame = Buffer.from(`{"type":"fx","fx":${line}}`);
  for (const client of wss.clients) client.send(frame, { binary: false });
});
lines.on('close', () => {
  for (const client of wss.clients) client.terminate();
  wss.close();
});
