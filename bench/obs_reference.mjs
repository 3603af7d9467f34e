// The reference for OBS round trips: obs-websocket-js (JSON) connected to the OBS given on the
// command line (port, password). It prints "ready" once identified, then answers each stdin line
// "<request> <count> [sceneA sceneB]" by making that many requests one after another and printing
// "times" and the round trip of each in microseconds. SetCurrentProgramScene alternates between
// the two scenes. It subscribes to the event categories our client takes (General, Config,
// Scenes, Inputs, Outputs: 79): with its default (all but the high-volume ones) OBS also sends it
// the transition events, whose small writes hold back the answer by some 40 ms of delayed ACK.
// Started by obs_compare_bench.
import { createInterface } from 'node:readline';
import { OBSWebSocket } from 'obs-websocket-js';

const [port, password] = process.argv.slice(2);
const obs = new OBSWebSocket();
await obs.connect(`ws://127.0.0.1:${port}`, password, { rpcVersion: 1, eventSubscriptions: 79 });
console.log('ready');

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  const [request, countText, a, b] = line.split(' ');
  const times = [];
  for (let i = 0; i < Number(countText); i++) {
    const data = request === 'SetCurrentProgramScene' ? { sceneName: i % 2 ? b : a } : undefined;
    const start = process.hrtime.bigint();
    await obs.call(request, data);
    times.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  console.log(`times ${times.join(',')}`);
}
await obs.disconnect();
