// The Console tab's inspector: what a plugin may do, what it has set up, what it costs, its
// metrics, its most called API functions and its files.
import { useEffect, useState } from "react";
import { nativeApi } from "../../native";
import type { PluginInfo } from "../../plugins/store";
import { failureText } from "../../plugins/view";
import { showToast } from "../../shell/toasts";
import { sizeText } from "./PublishDialog";
import { strings } from "./strings";

const s = strings.inspector;
const n = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
export const count = (v: number): string => Math.round(v).toLocaleString("en-US");

// "0 ms" when not positive, two decimals under 10 ms, whole under a second, else seconds.
export function duration(ms: number): string {
  if (!(ms > 0)) return "0 ms";
  if (ms < 10) return `${ms.toFixed(2)} ms`;
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(1)} s`;
}

function since(startedAt: number, now: number): string {
  const secs = Math.max(0, Math.floor((now - startedAt) / 1000));
  if (secs < 60) return s.seconds(secs);
  if (secs < 3600) return s.minutes(Math.floor(secs / 60));
  return s.hours(Math.floor(secs / 3600));
}

function Chart({ points }: { points: [number, number | null][] }) {
  const values = points.map((p) => p[1]).filter((v): v is number => typeof v === "number");
  if (values.length === 0) return null;
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  const y = (v: number) => (hi === lo ? 15 : 28 - ((v - lo) / (hi - lo)) * 26);
  const xs = values.length === 1 ? [100] : values.map((_, i) => (i / (values.length - 1)) * 100);
  return (
    <svg className="metric-chart" viewBox="0 0 100 30" preserveAspectRatio="none" aria-hidden="true">
      {values.length === 1 ? <circle cx={xs[0]} cy={y(values[0])} r="1.5" /> : <polyline points={values.map((v, i) => `${xs[i]},${y(v)}`).join(" ")} />}
    </svg>
  );
}

export function Inspector({ plugin }: { plugin: PluginInfo }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const st = plugin.stats;
  const us = plugin.usage;
  const callbacks = n(st.callbacks);
  const running = plugin.status === "running" && n(st.startedAt) > 0;
  const metrics = Object.entries((st.metrics ?? {}) as Record<string, [number, number | null][]>);
  const calls = Object.entries((st.apiCalls ?? {}) as Record<string, number>).sort((a, b) => b[1] - a[1]).slice(0, 10);
  const top = calls[0]?.[1] ?? 1;
  const row = (label: string, value: string, tint = false) => <div className={`inspector-row${tint ? " tint" : ""}`}><dt>{label}</dt><dd>{value}</dd></div>;
  const joined = (v: unknown) => (list(v).length > 0 ? list(v).join(", ") : s.none);
  return (
    <aside className="card ref-card inspector" aria-label={s.title(plugin.name)}>
      <h2>{s.title(plugin.name)}</h2>
      <h3>{s.permissions}</h3>
      {plugin.permissions.length === 0 ? <p className="muted">{strings.market.noPermissionsChips}</p> : (
        <ul className="perm-chips">
          {plugin.permissions.map((p) => (
            <li key={p.id} className={`chip${p.granted ? " granted" : " dashed"}${p.granted && p.sensitive ? " sensitive" : ""}`}
              title={p.description + (p.granted ? "" : strings.notAllowed)}>{p.granted && p.sensitive ? "🛡 " : ""}{p.title}</li>
          ))}
        </ul>
      )}
      <h3>{s.setUp}</h3>
      <dl>
        {row(s.listening, joined(us.subscriptions))}
        {row(s.middleware, count(n(us.middleware)))}
        {row(s.timers, count(n(us.timers)))}
        {row(s.windows, joined(us.windows))}
        {row(s.panels, joined(us.panels))}
        {row(s.settings, us.hasSettings === true ? s.yes : s.no)}
        {row(s.waiting, count(n(us.httpPending)))}
      </dl>
      <h3>{s.cost}</h3>
      <dl>
        {row(s.since, running ? since(n(st.startedAt), now) : "–")}
        {row(s.callbacks, count(callbacks))}
        {row(s.events, count(n(st.events)))}
        {row(s.errors, count(n(st.errors)), n(st.errors) > 0)}
        {row(s.perCallback, duration(callbacks > 0 ? n(st.totalMs) / callbacks : 0))}
        {row(s.slowest, duration(n(st.maxMs)))}
        {row(s.last, duration(n(st.lastMs)))}
        {row(s.memory, sizeText(n(st.memory)))}
        {n(st.middlewareIn) > 0 && row(s.chat, [st.middlewareIn, st.blocked, st.modified].map((v) => count(n(v))).join(" / "))}
      </dl>
      {metrics.length > 0 && (
        <>
          <h3>{s.metrics}</h3>
          {metrics.map(([name, points]) => {
            const last = points.at(-1)?.[1] ?? null;
            return (
              <div key={name} className="metric">
                <span>{name}</span>
                <strong>{last === null ? "–" : Number.isInteger(last) ? count(last) : last.toFixed(2)}</strong>
                <Chart points={points} />
              </div>
            );
          })}
        </>
      )}
      {calls.length > 0 && (
        <>
          <h3>{s.apiCalls}</h3>
          <ul className="api-calls">
            {calls.map(([name, c]) => (
              <li key={name}><code>{name}</code> <span>{count(c)}</span><span className="bar" style={{ width: `${Math.max(2, (c / top) * 100)}%` }} /></li>
            ))}
          </ul>
        </>
      )}
      <h3>{s.files}</h3>
      <ul className="publish-files">{plugin.files.map((f) => <li key={f.path}><code>{f.path}</code> <span className="muted">{sizeText(f.size)}</span></li>)}</ul>
      <div className="plugins-buttons">
        <button className="btn small" onClick={() => void nativeApi.pluginOpenFolder(plugin.id).catch((e: unknown) =>
          showToast({ kind: "error", text: failureText(e, strings.folderFailed) }))}>{s.openFolder}</button>
        <button className="btn small" onClick={() => void nativeApi.pluginRefreshSdk(plugin.id).then(
          () => showToast({ kind: "success", text: s.rewritten }),
          (e: unknown) => showToast({ kind: "error", text: failureText(e, s.rewriteFailed) }))}>{s.refresh}</button>
      </div>
    </aside>
  );
}
