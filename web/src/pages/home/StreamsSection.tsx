// "Your streams" on Home: the bar graph of the recorded streams with its metric and range, the
// cards of the last stream and the last 7 days, a stream's detail and Compare (side by side and
// the best times). Preview mode shows sample streams while nothing real was recorded.
import { useState, type ReactNode } from "react";
import {
  againstUsual, axisTicks, bestTimes, chatPerMinute, durationText, graphStreams, lengthMin, RANGES, viewersOf, weekFigures,
  type Range,
} from "../../history/figures";
import { withoutRecord, type StreamRecord } from "../../history/records";
import { sampleRecords } from "../../history/samples";
import { streamsStore, useStreams } from "../../history/store";
import { compactNumber, relativeTime } from "../../shell/format";
import { formatMoney } from "../../shell/money";
import { usePreview } from "../../shell/preview";
import { useNow } from "../../shell/useNow";
import { useEscape } from "../plugins/useEscape";
import { streamStrings as t } from "./streamStrings";

type Metric = keyof typeof t.metrics;
const METRICS = Object.keys(t.metrics) as Metric[];
const RANGE_LIST = Object.keys(RANGES) as Range[];
const rangeLabel = (r: Range) => `${RANGES[r]}D`;

const valueOf = (r: StreamRecord, m: Metric): number =>
  m === "viewers" ? viewersOf(r) : m === "chat" ? r.chatters : m === "superChats" ? r.superChats.count : Math.round(lengthMin(r));

// A tick's label: minutes as whole hours when they divide evenly.
function tickLabel(v: number, m: Metric): string {
  if (m !== "length") return compactNumber(v);
  return v % 60 === 0 ? `${v / 60}h` : `${Math.round(v)}m`;
}

function metricText(r: StreamRecord, m: Metric): string {
  if (m === "viewers") return `${compactNumber(viewersOf(r))}${r.avgViewers !== null ? t.onAverage : t.peak}`;
  if (m === "chat") return `${r.chatters}${t.inChat}`;
  if (m === "superChats") return t.superChats(r.superChats.count);
  return durationText(lengthMin(r));
}

const when = (at: number) => new Date(at).toLocaleString(undefined, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
const day = (at: number) => new Date(at).toLocaleDateString(undefined, { day: "numeric", month: "short" });
const paidText = (totals: Record<string, number>) => Object.entries(totals).map(([c, v]) => formatMoney(v, c)).join(" + ");

function Arrow({ change }: { change: number | null | undefined }) {
  if (change === null || change === undefined) return null;
  const up = change >= 0;
  return <span className={`arrow ${up ? "up" : "down"}`} title={`${up ? "+" : ""}${change}%`}>{up ? "▲" : "▼"}</span>;
}

// A smooth line through the values in a 100-wide box of `height`: `top` is the value at the top
// (the largest by default) and `span` the share of the width it reaches, so that two curves drawn
// together share one scale of viewers and of minutes.
export function curvePath(values: number[], height: number, top = Math.max(1, ...values), span = 1): string {
  const max = Math.max(top, 1);
  const pts = values.map((v, i) => [(i / Math.max(1, values.length - 1)) * 100 * span, height - (Math.min(v, max) / max) * (height - 4) - 2] as const);
  let d = `M${pts[0][0]},${pts[0][1]}`;
  for (let i = 1; i < pts.length; i++) {
    const [x0, y0] = pts[i - 1];
    const [x1, y1] = pts[i];
    const mx = (x0 + x1) / 2;
    d += ` C${mx},${y0} ${mx},${y1} ${x1},${y1}`;
  }
  return d;
}

function Curve({ values, className, height = 40, top, span }: { values: number[]; className?: string; height?: number; top?: number; span?: number }) {
  if (values.length < 2) return <svg className={`curve ${className ?? ""}`} viewBox={`0 0 100 ${height}`} aria-hidden="true" />;
  return <svg className={`curve ${className ?? ""}`} viewBox={`0 0 100 ${height}`} preserveAspectRatio="none" aria-hidden="true"><path d={curvePath(values, height, top, span)} /></svg>;
}

// Two streams' curves on one chart: one scale for the values, one for the minutes.
export function sharedScale(a: { values: number[]; stepMin: number }, b: { values: number[]; stepMin: number }): { top: number; spans: [number, number] } {
  const minutes = [a, b].map((c) => Math.max(0, c.values.length - 1) * c.stepMin);
  const longest = Math.max(...minutes);
  return { top: Math.max(1, ...a.values, ...b.values), spans: [0, 1].map((i) => (longest === 0 ? 1 : minutes[i] / longest)) as [number, number] };
}

function Graph({ shown, metric, open }: { shown: StreamRecord[]; metric: Metric; open: (id: string) => void }) {
  const values = shown.map((r) => valueOf(r, metric));
  const peaks = shown.map((r) => (metric === "viewers" ? r.peakViewers : 0));
  const ticks = axisTicks(Math.max(...values, ...peaks));
  const top = ticks[ticks.length - 1] || 1;
  const avg = values.reduce((a, b) => a + b, 0) / values.length;
  const every = Math.ceil(shown.length / 8);
  const pct = (v: number) => `${Math.min(100, (v / top) * 100)}%`;
  return (
    <div className="graph" role="group" aria-label={t.heading}>
      <div className="graph-plot">
        {ticks.map((v) => <div key={v} className="tick" style={{ bottom: pct(v) }}><span>{tickLabel(v, metric)}</span></div>)}
        {shown.length > 1 && <div className="avg-line" style={{ bottom: pct(avg) }}><span>{`${t.avg} ${tickLabel(Math.round(avg), metric)}`}</span></div>}
        <div className="bars">
          {shown.map((r, i) => {
            const label = `${r.title ?? t.stream}, ${when(r.startedAt)}: ${metricText(r, metric)}. ${t.barFacts(durationText(lengthMin(r)), r.peakViewers, r.chatters)}`;
            return (
              <div className="bar-slot" key={r.id}>
                {metric === "viewers" && r.peakViewers > values[i] && <span className="peak-mark" style={{ bottom: pct(r.peakViewers) }} />}
                <button type="button" className={`bar${i === shown.length - 1 ? " newest" : ""}`} style={{ height: `max(3px, ${pct(values[i])})` }}
                  title={label} aria-label={label} onClick={() => open(r.id)} />
              </div>
            );
          })}
        </div>
      </div>
      <div className="graph-dates">
        {shown.map((r, i) => <span key={r.id}>{i % every === 0 || i === shown.length - 1 ? day(r.startedAt) : ""}</span>)}
      </div>
    </div>
  );
}

function LastStream({ records, open }: { records: StreamRecord[]; open: (id: string) => void }) {
  const last = records[0];
  const u = againstUsual(records, last);
  return (
    <div className="card stream-card" data-card="last">
      <div className="muted">{t.lastStream(relativeTime(last.endedAt))}</div>
      <button type="button" className="link stream-title" onClick={() => open(last.id)}>{last.title ?? t.stream}</button>
      <Curve values={last.viewers} />
      <dl className="figures">
        <div><dt>{t.peakLabel}</dt><dd>{compactNumber(last.peakViewers)} <Arrow change={u?.changes.peak} /></dd></div>
        <div><dt>{t.average}</dt><dd>{last.avgViewers === null ? t.dash : compactNumber(last.avgViewers)} <Arrow change={u?.changes.avgViewers} /></dd></div>
        <div><dt>{t.length}</dt><dd>{durationText(lengthMin(last))} <Arrow change={u?.changes.minutes} /></dd></div>
      </dl>
    </div>
  );
}

function LastWeek({ records, now }: { records: StreamRecord[]; now: number }) {
  const w = weekFigures(records, now);
  const perStream = (n: number) => (n === 0 ? t.dash : compactNumber(n));
  return (
    <div className="card stream-card" data-card="week">
      <div className="muted">{t.last7}</div>
      <div className="stream-title">{w.week.streams === 0 ? t.noStreamsWeek : t.streamsLive(w.week.streams, durationText(w.week.minutes))}</div>
      <dl className="figures">
        <div><dt>{t.avgViewers}</dt><dd>{w.week.avgViewers === null ? t.dash : compactNumber(Math.round(w.week.avgViewers))} <Arrow change={w.changes.avgViewers} /></dd></div>
        <div><dt>{t.chatPerStream}</dt><dd>{perStream(w.week.avgChatters)} <Arrow change={w.changes.avgChatters} /></dd></div>
        <div><dt>{t.superChatsLabel}</dt><dd>{w.week.superChats} <Arrow change={w.changes.superChats} /></dd></div>
      </dl>
    </div>
  );
}

// Escape closes it wherever the focus is while it is open.
function Dialog({ title, close, children }: { title: string; close: () => void; children: ReactNode }) {
  useEscape(close);
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="dialog wide" role="dialog" aria-label={title}>
        <div className="dialog-head"><h2>{title}</h2><button type="button" className="btn small" onClick={close} aria-label={t.close}>×</button></div>
        {children}
      </div>
    </div>
  );
}

function Detail({ record, records, close, compare }: { record: StreamRecord; records: StreamRecord[]; close: () => void; compare: () => void }) {
  const [sure, setSure] = useState(false);
  const u = againstUsual(records, record);
  const paid = paidText(record.superChats.totals);
  const remove = () => {
    const file = streamsStore().get();
    streamsStore().set({ ...file, records: withoutRecord(file.records, record.id) });
    close();
  };
  return (
    <Dialog title={record.title ?? t.stream} close={close}>
      <p className="muted">{`${when(record.startedAt)} · ${durationText(lengthMin(record))}${record.sample ? t.detailSample : ""}`}</p>
      <dl className="figures wide">
        <div><dt>{t.peakLabel}</dt><dd>{compactNumber(record.peakViewers)} <Arrow change={u?.changes.peak} /></dd></div>
        <div><dt>{t.average}</dt><dd>{record.avgViewers === null ? t.dash : compactNumber(record.avgViewers)} <Arrow change={u?.changes.avgViewers} /></dd></div>
        <div><dt>{t.inChatLabel}</dt><dd>{record.chatters} <Arrow change={u?.changes.chatters} /></dd></div>
        <div><dt>{t.chatMin}</dt><dd>{chatPerMinute(record)} <Arrow change={u?.changes.chatPerMin} /></dd></div>
        <div><dt>{t.superChatsLabel}</dt><dd>{record.superChats.count} <Arrow change={u?.changes.superChats} /></dd></div>
        <div><dt>{t.newMembers}</dt><dd>{record.members}</dd></div>
      </dl>
      <p className="muted">{(u === null ? t.noComparison : t.compared(u.usual.streams)) + (paid !== "" ? t.paid + paid : "")}</p>
      <Curve values={record.viewers} className="big" height={80} />
      <div className="dialog-buttons">
        {records.length > 1 && <button type="button" className="btn" onClick={compare}>{t.compareWith}</button>}
        {record.sample !== true && (
          <button type="button" className={`btn${sure ? " danger" : ""}`} onClick={() => (sure ? remove() : setSure(true))} onBlur={() => setSure(false)}>
            {sure ? t.deleteSure : t.delete}
          </button>
        )}
      </div>
    </Dialog>
  );
}

const fmt = (v: number | null) => (v === null ? t.dash : String(Math.round(v * 10) / 10));
function change(a: number | null, b: number | null): string {
  if (a === null || b === null || b === 0) return t.dash;
  const c = Math.round(((a - b) / b) * 100);
  return `${c >= 0 ? "+" : ""}${c}%`;
}

function SideBySide({ records, first }: { records: StreamRecord[]; first: string | null }) {
  const [thisId, setThis] = useState(first ?? records[0].id);
  const a = records.find((r) => r.id === thisId) ?? records[0];
  const fallback = records.find((r) => r.startedAt < a.startedAt) ?? records.find((r) => r.id !== a.id) ?? records[0];
  const [againstId, setAgainst] = useState<string | null>(null);
  const b = records.find((r) => r.id === againstId && r.id !== a.id) ?? fallback;
  const [curve, setCurve] = useState<"viewers" | "chat">("viewers");
  const rows: [number | null, number | null][] = [a, b].map((r) => [
    Math.round(lengthMin(r)), r.peakViewers, r.avgViewers, r.likes, r.chatters, chatPerMinute(r), r.chatLines, r.superChats.count, r.members, r.gifts,
  ]).reduce<[number | null, number | null][]>((out, vals, side) => {
    vals.forEach((v, i) => { out[i] ??= [null, null]; out[i][side] = v; });
    return out;
  }, []);
  const series = (r: StreamRecord) => (curve === "viewers" ? r.viewers : r.chat.map((c) => Math.round((c / r.stepMin) * 10) / 10));
  const pick = (label: string, value: string, set: (id: string) => void) => (
    <label>{label} <select value={value} onChange={(e) => set(e.target.value)}>{records.map((r) => <option key={r.id} value={r.id}>{`${r.title ?? t.stream} · ${day(r.startedAt)}`}</option>)}</select></label>
  );
  return (
    <div className="side-by-side">
      <div className="pickers">{pick(t.thisStream, a.id, setThis)}{pick(t.against, b.id, setAgainst)}</div>
      <table className="compare-table">
        <thead><tr><th />{t.columns.map((c) => <th key={c}>{c}</th>)}</tr></thead>
        <tbody>{t.rows.map((label, i) => (
          <tr key={label}><th>{label}</th><td>{i === 0 ? durationText(rows[i][0] ?? 0) : fmt(rows[i][0])}</td><td>{i === 0 ? durationText(rows[i][1] ?? 0) : fmt(rows[i][1])}</td><td>{change(rows[i][0], rows[i][1])}</td></tr>
        ))}</tbody>
      </table>
      <p className="muted">{t.paidBoth}{paidText(a.superChats.totals) || t.dash} · {paidText(b.superChats.totals) || t.dash}</p>
      <div className="through">
        <span>{t.through}</span>
        <div className="segmented" role="radiogroup">
          {(["viewers", "chat"] as const).map((c) => <button key={c} type="button" role="radio" aria-checked={curve === c} className={curve === c ? "on" : ""} onClick={() => setCurve(c)}>{c === "viewers" ? t.viewersChoice : t.chatChoice}</button>)}
        </div>
      </div>
      {series(a).length < 2 && series(b).length < 2 ? <p className="muted">{t.noCurves}</p> : (
        <TwoCurves a={{ values: series(a), stepMin: a.stepMin }} b={{ values: series(b), stepMin: b.stepMin }} />
      )}
    </div>
  );
}

function TwoCurves({ a, b }: { a: { values: number[]; stepMin: number }; b: { values: number[]; stepMin: number } }) {
  const { top, spans } = sharedScale(a, b);
  return (
    <div className="two-curves">
      <Curve values={a.values} className="this" height={80} top={top} span={spans[0]} />
      <Curve values={b.values} className="against" height={80} top={top} span={spans[1]} />
    </div>
  );
}

function BestTimes({ records, now }: { records: StreamRecord[]; now: number }) {
  const b = bestTimes(records, now);
  if (b.streams < 3) return <p className="muted">{t.fewStreams}</p>;
  const any = b.best.day !== null || b.best.part !== null || b.best.length !== null;
  const bars = (title: string, groups: typeof b.byDay) => {
    const max = Math.max(1, ...groups.map((g) => g.avgViewers));
    return (
      <div className="best-bars"><h3>{title}</h3>{groups.map((g) => (
        <div key={g.label} className="best-row"><span>{g.label}</span><span className="best-bar" style={{ width: `${(g.avgViewers / max) * 100}%` }} /><span>{g.streams > 0 ? Math.round(g.avgViewers) : t.dash}</span></div>
      ))}</div>
    );
  };
  return (
    <div>
      <p>{any ? t.bestSentence(b.best.day, b.best.part, b.best.length, b.streams) : t.noWinner}</p>
      {bars(t.byDay, b.byDay)}
      {bars(t.byTime, b.byPart)}
    </div>
  );
}

function Compare({ records, first, now, close }: { records: StreamRecord[]; first: string | null; now: number; close: () => void }) {
  const [tab, setTab] = useState<"side" | "best">("side");
  return (
    <Dialog title={t.compareTitle} close={close}>
      <p className="muted">{t.compareLine(records[0]?.sample === true)}</p>
      {records.length < 2 ? <p>{t.needTwo}</p> : (
        <>
          <div className="tabs" role="tablist">
            <button type="button" role="tab" aria-selected={tab === "side"} onClick={() => setTab("side")}>{t.sideBySide}</button>
            <button type="button" role="tab" aria-selected={tab === "best"} onClick={() => setTab("best")}>{t.bestTimes}</button>
          </div>
          {tab === "side" ? <SideBySide records={records} first={first} /> : <BestTimes records={records} now={now} />}
        </>
      )}
    </Dialog>
  );
}

export function StreamsSection() {
  const file = useStreams();
  const preview = usePreview();
  const now = useNow(60_000);
  const samples = file.records.length === 0 && preview.enabled;
  const records = samples ? sampleRecords(now) : file.records;
  const [metric, setMetric] = useState<Metric>("viewers");
  const [range, setRange] = useState<Range>("30d");
  const [detail, setDetail] = useState<string | null>(null);
  const [compare, setCompare] = useState<{ first: string | null } | null>(null);
  const shown = graphStreams(records, range, now);
  const open = records.find((r) => r.id === detail) ?? null;
  return (
    <section className="card home-streams" data-tour="home-streams" aria-label={t.heading}>
      <div className="section-head">
        <h2>{t.heading}{samples && <span className="badge">{t.sample}</span>}</h2>
        <p className="muted">{file.live !== null ? t.recording : t.kept}</p>
      </div>
      {records.length === 0 ? (
        <div className="streams-empty">
          <div className="placeholder-chart" aria-hidden="true">{[40, 65, 50, 80, 60].map((h, i) => <span key={i} style={{ height: `${h}%` }} />)}</div>
          <h3>{t.firstStream}</h3>
          <p className="muted">{t.firstStreamText}</p>
        </div>
      ) : (
        <>
          <div className="streams-controls">
            <label>{t.whatToShow} <select value={metric} onChange={(e) => setMetric(e.target.value as Metric)}>{METRICS.map((m) => <option key={m} value={m}>{t.metrics[m]}</option>)}</select></label>
            <div className="segmented" role="radiogroup" aria-label={t.howFar}>
              {RANGE_LIST.map((r) => <button key={r} type="button" role="radio" aria-checked={range === r} className={range === r ? "on" : ""} onClick={() => setRange(r)}>{rangeLabel(r)}</button>)}
            </div>
            {records.length > 1 && <button type="button" className="btn small" data-tour="home-compare" onClick={() => setCompare({ first: null })}>{" " + t.compare}</button>}
          </div>
          {shown.length === 0 ? <p className="muted">{t.noneInRange(rangeLabel(range))}</p> : <Graph shown={shown} metric={metric} open={setDetail} />}
          <div className="stream-cards">
            <LastStream records={records} open={setDetail} />
            <LastWeek records={records} now={now} />
          </div>
        </>
      )}
      {open !== null && <Detail record={open} records={records} close={() => setDetail(null)} compare={() => { setDetail(null); setCompare({ first: open.id }); }} />}
      {compare !== null && <Compare records={records} first={compare.first} now={now} close={() => setCompare(null)} />}
    </section>
  );
}
