// The App stats tab: what Halvetrix uses of the computer, asked with `app_stats` at once and every
// 2 s while Live is on and the page is visible, never two at a time; the last 30 values of five
// figures draw the tiles' small charts.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { nativeApi } from "../../native";
import { byteSize, rate } from "../../shell/format";
import { Box, failure, Row } from "./parts";
import { strings as s } from "./strings";

export const POLL_MS = 2000;
export const HISTORY = 30;

type Process = { name: string; pid: number; kind: string; memoryBytes: number; cpuPercent: number };
type Plugin = { id: string; name: string; running: boolean; memoryBytes: number };
export type Stats = {
  memory: { totalBytes: number; systemTotalBytes: number; appBytes: number; windowsBytes: number; otherBytes: number };
  cpuPercent: number;
  cores: number;
  gpu: { available: boolean; utilizationPercent: number | null; dedicatedBytes: number | null; sharedBytes: number | null; name: string | null; note: string | null };
  network: { receivedPerSec: number; sentPerSec: number; requests: number; receivedBytes: number; sentBytes: number; obsReceivedBytes: number; obsSentBytes: number };
  processes: Process[];
  uptimeSec: number;
  pid: number;
  threads: number | null;
  streams: number;
  youtubeRequests: number;
  plugins: Plugin[];
};

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const numOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const obj = (v: unknown) => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export function statsOf(v: unknown): Stats {
  const o = obj(v);
  const m = obj(o.memory);
  const g = obj(o.gpu);
  const n = obj(o.network);
  return {
    memory: { totalBytes: num(m.totalBytes), systemTotalBytes: num(m.systemTotalBytes), appBytes: num(m.appBytes), windowsBytes: num(m.windowsBytes), otherBytes: num(m.otherBytes) },
    cpuPercent: num(o.cpuPercent),
    cores: Math.max(1, num(o.cores)),
    gpu: { available: g.available === true, utilizationPercent: numOrNull(g.utilizationPercent), dedicatedBytes: numOrNull(g.dedicatedBytes), sharedBytes: numOrNull(g.sharedBytes), name: text(g.name), note: text(g.note) },
    network: {
      receivedPerSec: num(n.receivedPerSec), sentPerSec: num(n.sentPerSec), requests: num(n.requests), receivedBytes: num(n.receivedBytes),
      sentBytes: num(n.sentBytes), obsReceivedBytes: num(n.obsReceivedBytes), obsSentBytes: num(n.obsSentBytes),
    },
    processes: (Array.isArray(o.processes) ? o.processes : []).map(obj).map((p) => ({ name: String(p.name ?? ""), pid: num(p.pid), kind: String(p.kind ?? "other"), memoryBytes: num(p.memoryBytes), cpuPercent: num(p.cpuPercent) })),
    uptimeSec: num(o.uptimeSec),
    pid: num(o.pid),
    threads: numOrNull(o.threads),
    streams: num(o.streams),
    youtubeRequests: num(o.youtubeRequests),
    plugins: (Array.isArray(o.plugins) ? o.plugins : []).map(obj).map((p) => ({ id: String(p.id ?? ""), name: String(p.name ?? p.id ?? ""), running: p.running === true, memoryBytes: num(p.memoryBytes) })),
  };
}

// No decimal from 10 up, one below; 9.96 rounds to 10 and reads "10%".
export function percent(v: number): string {
  const tenths = Math.round(v * 10) / 10;
  return tenths >= 10 ? `${Math.round(v)}%` : `${tenths.toFixed(1)}%`;
}

export function uptime(sec: number): string {
  const t = Math.max(0, Math.floor(sec));
  if (t < 60) return `${t} s`;
  if (t < 3600) return `${Math.floor(t / 60)} min ${t % 60} s`;
  if (t < 86400) return `${Math.floor(t / 3600)} h ${Math.floor((t % 3600) / 60)} min`;
  return `${Math.floor(t / 86400)} d ${Math.floor((t % 86400) / 3600)} h`;
}

type Series = { memory: number[]; cpu: number[]; gpu: number[]; down: number[]; up: number[] };
const EMPTY: Series = { memory: [], cpu: [], gpu: [], down: [], up: [] };
const push = (list: number[], v: number) => [...list, v].slice(-HISTORY);

function useVisible(): boolean {
  return useSyncExternalStore(
    (l) => {
      document.addEventListener("visibilitychange", l);
      return () => document.removeEventListener("visibilitychange", l);
    },
    () => document.visibilityState !== "hidden",
  );
}

function Spark({ values, min, max }: { values: number[]; min: number; max: number }) {
  const span = max - min || 1;
  const y = (v: number) => 36 - ((v - min) / span) * 32 - 2;
  const points = values.length < 2 ? `0,${y(values[0] ?? min)} 120,${y(values[0] ?? min)}` : values.map((v, i) => `${(i / (values.length - 1)) * 120},${y(v)}`).join(" ");
  return <svg className="set-spark" viewBox="0 0 120 36" preserveAspectRatio="none" aria-hidden="true"><polyline points={points} fill="none" strokeWidth="2" /></svg>;
}

function Tile({ title, value, line, values, min, max }: { title: string; value: string; line: string; values: number[]; min: number; max: number }) {
  return (
    <div className="set-tile card" data-tile={title}>
      <span className="muted">{title}</span>
      <strong>{value}</strong>
      <span className="muted set-tile-line">{line}</span>
      <Spark values={values} min={min} max={max} />
    </div>
  );
}

export function StatsTab() {
  const [live, setLive] = useState(true);
  const [stats, setStats] = useState<Stats | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [series, setSeries] = useState<Series>(EMPTY);
  const visible = useVisible();
  const asking = useRef(false);
  useEffect(() => {
    if (!live || !visible) return;
    let gone = false;
    const ask = () => {
      if (asking.current) return;
      asking.current = true;
      nativeApi.appStats().then(
        (answer) => {
          asking.current = false;
          if (gone) return;
          const st = statsOf(answer);
          setStats(st);
          setError(null);
          setSeries((h) => ({
            memory: push(h.memory, st.memory.totalBytes), cpu: push(h.cpu, st.cpuPercent), gpu: push(h.gpu, st.gpu.utilizationPercent ?? 0),
            down: push(h.down, st.network.receivedPerSec), up: push(h.up, st.network.sentPerSec),
          }));
        },
        (e) => {
          asking.current = false;
          if (!gone) setError(failure(e, s.stats.failed));
        },
      );
    };
    ask();
    const timer = setInterval(ask, POLL_MS);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [live, visible]);

  const head = (
    <div className="set-stats-head">
      <p className="muted">{s.stats.line}</p>
      <label className="set-live">
        <input type="checkbox" role="switch" aria-label={s.stats.liveName} checked={live} onChange={(e) => setLive(e.currentTarget.checked)} />
        <span>{s.stats.live}</span>
      </label>
    </div>
  );
  if (stats === null)
    return (
      <>
        {head}
        <div className="set-empty card" data-stats={error === null ? "measuring" : "failed"}>
          <strong>{error === null ? s.stats.measuring : s.stats.failedTitle}</strong>
          <span className="muted">{error ?? s.stats.measuringText}</span>
        </div>
      </>
    );
  const m = stats.memory;
  const share = m.systemTotalBytes > 0 ? percent((m.totalBytes / m.systemTotalBytes) * 100) : "0%";
  const g = stats.gpu;
  const gpuValue = !g.available ? s.stats.na : g.utilizationPercent === null ? "…" : percent(g.utilizationPercent);
  const gpuLine = g.available && g.dedicatedBytes !== null ? s.stats.gpuMemory(byteSize(g.dedicatedBytes), g.name) : g.note ?? s.stats.notAvailable;
  const memMin = series.memory.length > 0 ? Math.min(...series.memory) * 0.9 : 0;
  const memMax = series.memory.length > 0 ? Math.max(...series.memory) * 1.1 : 1;
  const top = (list: number[], floor: number) => Math.max(floor, ...list);
  const split: [keyof typeof s.stats.split, number][] = [["app", m.appBytes], ["window", m.windowsBytes], ["other", m.otherBytes]];
  const splitTotal = split.reduce((a, [, b]) => a + b, 0) || 1;
  const n = stats.network;
  return (
    <>
      {head}
      {error !== null && <p className="set-failed" role="alert">{error}</p>}
      <div className="set-tiles">
        <Tile title={s.stats.memory} value={byteSize(m.totalBytes)} line={s.stats.ofComputer(share, byteSize(m.systemTotalBytes))} values={series.memory} min={memMin} max={memMax} />
        <Tile title={s.stats.processor} value={percent(stats.cpuPercent)} line={s.stats.ofAll(stats.cores)} values={series.cpu} min={0} max={top(series.cpu, 10)} />
        <Tile title={s.stats.gpu} value={gpuValue} line={gpuLine} values={series.gpu} min={0} max={top(series.gpu, 10)} />
        <Tile title={s.stats.network} value={`↓ ${rate(n.receivedPerSec)}`} line={`↑ ${rate(n.sentPerSec)} · ${s.stats.requests(n.requests)}`} values={series.down} min={0} max={top([...series.down, ...series.up], 2048)} />
      </div>
      <Box title={s.stats.where} text={s.stats.whereLine(byteSize(m.totalBytes), stats.processes.length)} id="memory">
        <div className="set-bar" aria-hidden="true">
          {split.map(([k, v]) => <span key={k} className={`set-bar-${k}`} style={{ width: `${(v / splitTotal) * 100}%` }} />)}
        </div>
        <ul className="set-legend">
          {split.map(([k, v]) => <li key={k}><span className={`set-dot set-bar-${k}`} />{s.stats.split[k]} <strong>{byteSize(v)}</strong></li>)}
        </ul>
        <table className="set-table">
          <thead><tr>{s.stats.columns.map((c) => <th key={c}>{c}</th>)}</tr></thead>
          <tbody>
            {stats.processes.map((p) => (
              <tr key={p.pid} data-pid={p.pid}>
                <td>{p.name} <span className="muted">#{p.pid}</span></td>
                <td>{s.stats.kinds[p.kind] ?? s.stats.kinds.other}</td>
                <td className="num">{byteSize(p.memoryBytes)}</td>
                <td className="num">{percent(p.cpuPercent)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </Box>
      <Box title={s.stats.since} text={s.stats.sinceText} id="network">
        <Row label={s.stats.received} line={byteSize(n.receivedBytes)} />
        <Row label={s.stats.sent} line={byteSize(n.sentBytes)} />
        <Row label={s.stats.requestsLabel} line={n.requests.toLocaleString("en-US")} />
        <Row label={s.stats.obs} line={`↓ ${byteSize(n.obsReceivedBytes)} · ↑ ${byteSize(n.obsSentBytes)}`} />
        <p className="set-note muted">{s.stats.sinceNote}</p>
      </Box>
      <Box title={s.stats.inside} id="inside">
        <Row label={s.stats.running} line={uptime(stats.uptimeSec)} />
        <Row label={s.stats.pid} line={String(stats.pid)} />
        {stats.threads !== null && <Row label={s.stats.threads} line={String(stats.threads)} />}
        <Row label={s.stats.streams} line={String(stats.streams)} />
        <Row label={s.stats.youtube} line={stats.youtubeRequests.toLocaleString("en-US")} />
        <Row label={s.stats.gpuMemoryLabel} line={g.dedicatedBytes !== null ? s.stats.onCard(byteSize(g.dedicatedBytes), byteSize(g.sharedBytes ?? 0)) : s.stats.na} />
      </Box>
      <Box title={s.stats.plugins} text={s.stats.pluginsText} id="plugins">
        {stats.plugins.length === 0 ? <p className="muted">{s.stats.noPlugins}</p> : stats.plugins.map((p) => (
          <Row key={p.id} label={p.name} line={p.running ? byteSize(p.memoryBytes) : s.stats.off} />
        ))}
      </Box>
      <p className="set-note muted">{s.stats.closing}</p>
    </>
  );
}
