// The Console tab (developer mode): one plugin's console lines from the shared store, filtered by
// level, source and words, with tracing, clearing and a Lua prompt with its history.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { nativeApi } from "../../native";
import { pluginStore, usePluginStore, type ConsoleEntry } from "../../plugins/store";
import { failureText } from "../../plugins/view";
import { showToast } from "../../shell/toasts";
import { Inspector } from "./Inspector";
import { strings } from "./strings";

const s = strings.console;
const LEVELS = ["debug", "info", "warn", "error"] as const;
const TAGS: Record<string, string> = { debug: "DBG", info: "INF", warn: "WRN", error: "ERR" };
const HISTORY = 50;
const SEARCH_MS = 250;
const FOLLOW_PX = 40;

const textOf = (v: unknown) => (typeof v === "string" ? v : "");

// A line shows when its level is on, its source is the one picked (or all) and every word is in
// its source, message and detail.
export function lineShows(e: ConsoleEntry, levels: ReadonlySet<string>, source: string, words: readonly string[]): boolean {
  if (!levels.has(textOf(e.level))) return false;
  if (source !== "" && textOf(e.source) !== source) return false;
  const hay = [textOf(e.source), textOf(e.message), textOf(e.detail)].join(" ").toLowerCase();
  return words.every((w) => hay.includes(w));
}

// The history with `code` in front, once, at most 50 entries.
export const pushHistory = (history: readonly string[], code: string): string[] => [code, ...history.filter((h) => h !== code)].slice(0, HISTORY);

const two = (n: number) => String(n).padStart(2, "0");
function timeOf(ts: unknown): string {
  if (typeof ts !== "number" || !Number.isFinite(ts)) return "";
  const d = new Date(ts);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, "0")}`;
}

function Line({ e }: { e: ConsoleEntry }) {
  const [open, setOpen] = useState(false);
  const detail = textOf(e.detail);
  return (
    <li className={`console-line level-${textOf(e.level)}`}>
      <span className="console-time">{timeOf(e.ts)}</span>
      <span className="console-tag">{TAGS[textOf(e.level)] ?? textOf(e.level)}</span>
      <span className="console-source">{textOf(e.source)}</span>
      <span className="console-message">{textOf(e.message)}
        {detail !== "" && <button className="btn small ghost" onClick={() => setOpen(!open)}>{open ? s.hideDetails : s.showDetails}</button>}
        {open && <pre className="console-detail">{detail}</pre>}
      </span>
    </li>
  );
}

// The lines as copied: time, level tag, [source] and message, the detail on the next line.
export const copyText = (lines: readonly ConsoleEntry[]): string =>
  lines.map((e) => `${timeOf(e.ts)} ${TAGS[textOf(e.level)] ?? textOf(e.level)} [${textOf(e.source)}] ${textOf(e.message)}${textOf(e.detail) !== "" ? `\n${textOf(e.detail)}` : ""}`).join("\n");

const copyShown = (lines: readonly ConsoleEntry[]) => navigator.clipboard.writeText(copyText(lines)).then(
  () => showToast({ kind: "success", text: s.copied(lines.length) }),
  () => showToast({ kind: "error", text: s.copyFailed }),
);

export function ConsoleTab({ chosen, choose }: { chosen: string | null; choose: (id: string) => void }) {
  const { plugins } = usePluginStore();
  const store = pluginStore();
  const plugin = plugins.find((p) => p.id === chosen) ?? plugins[0] ?? null;
  const lines = useSyncExternalStore(store.subscribe, () => (plugin === null ? EMPTY : store.logs(plugin.id)));
  const [levels, setLevels] = useState<ReadonlySet<string>>(new Set(["info", "warn", "error"]));
  const [source, setSource] = useState("");
  const [search, setSearch] = useState("");
  const [words, setWords] = useState<string[]>([]);
  const [trace, setTrace] = useState(false);
  const [code, setCode] = useState("");
  const [history, setHistory] = useState<string[]>([]);
  const [step, setStep] = useState(-1);
  const [running, setRunning] = useState(false);
  const list = useRef<HTMLOListElement>(null);
  const id = plugin?.id ?? null;
  useEffect(() => {
    if (id === null) return;
    let live = true;
    setSource("");
    store.loadConsole(id).catch(() => undefined);
    nativeApi.pluginTrace(id).then((t) => live && setTrace(t === true), () => undefined);
    return () => void (live = false);
  }, [id, store]);
  useEffect(() => {
    const timer = setTimeout(() => setWords(search.toLowerCase().split(/\s+/).filter((w) => w !== "")), SEARCH_MS);
    return () => clearTimeout(timer);
  }, [search]);
  const shown = useMemo(() => lines.filter((e) => lineShows(e, levels, source, words)), [lines, levels, source, words]);
  const sources = useMemo(() => [...new Set(lines.map((e) => textOf(e.source)).filter((x) => x !== ""))].sort(), [lines]);
  // The list follows the newest line while its view is within 40 px of the bottom; scrolled
  // further up it stays put and "Latest" brings it back.
  const [follow, setFollow] = useState(true);
  useEffect(() => {
    const el = list.current;
    if (el !== null && follow) el.scrollTop = el.scrollHeight;
  }, [shown, follow]);

  if (plugin === null) return <section className="card plugins-message"><h2>{s.none}</h2><p>{s.noneText}</p></section>;
  const on = plugin.status === "running";
  const errors = typeof plugin.stats.errors === "number" ? plugin.stats.errors : 0;
  const flipTrace = () => {
    const next = !trace;
    setTrace(next);
    nativeApi.pluginSetTrace(plugin.id, next).catch((e: unknown) => {
      setTrace(!next);
      showToast({ kind: "error", text: failureText(e, strings.somethingWrong) });
    });
  };
  const run = async () => {
    const c = code.trim();
    if (c === "" || running) return;
    setHistory((h) => pushHistory(h, c));
    setStep(-1);
    setRunning(true);
    try {
      await nativeApi.pluginEval(plugin.id, c);
      setCode("");
    } catch (e) {
      showToast({ kind: "error", text: failureText(e, s.runFailed) });
    } finally {
      setRunning(false);
    }
  };
  const onKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowUp" && history.length > 0) {
      e.preventDefault();
      const next = Math.min(history.length - 1, step + 1);
      setStep(next);
      setCode(history[next]);
    } else if (e.key === "ArrowDown" && step >= 0) {
      e.preventDefault();
      const next = step - 1;
      setStep(next);
      setCode(next < 0 ? "" : history[next]);
    }
  };
  let empty: string | null = null;
  if (shown.length === 0) empty = lines.length > 0 ? s.noMatch : on ? s.nothingYet : s.turnOn;
  return (
    <div className="plugins-tab console-layout">
      <section className="card ref-card console-card">
        <div className="console-bar">
          <label className="field inline"><span>{s.plugin}</span>
            <select value={plugin.id} onChange={(e) => choose(e.target.value)}><option value="" disabled>{s.pick}</option>{plugins.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}</select></label>
          <span className={`plugin-status status-${plugin.status}`}>{strings.status[plugin.status]}</span>
          <div className="console-levels" role="group" aria-label={s.levels}>
            {LEVELS.map((l) => (
              <button key={l} className={`btn small${levels.has(l) ? " on" : ""}`} aria-pressed={levels.has(l)} onClick={() => {
                const next = new Set(levels);
                if (next.has(l)) next.delete(l);
                else next.add(l);
                setLevels(next);
              }}>{l}</button>
            ))}
          </div>
          <select aria-label={s.sources} value={source} onChange={(e) => setSource(e.target.value)}>
            <option value="">{s.allSources}</option>
            {sources.map((x) => <option key={x} value={x}>{x}</option>)}
          </select>
          <input className="ref-search" type="search" aria-label={s.search} placeholder={s.search} value={search} maxLength={200}
            onChange={(e) => setSearch(e.target.value)} onKeyDown={(e) => e.key === "Escape" && setSearch("")} />
          <label className="tick" title={s.traceHint}><input type="checkbox" role="switch" checked={trace} onChange={flipTrace} /> {s.trace}</label>
          {on && (
            <button className="btn small" title={s.runTestsHint} onClick={() => void nativeApi.pluginEval(plugin.id, "test.run()").catch((e: unknown) =>
              showToast({ kind: "error", text: failureText(e, s.runFailed) }))}>{s.runTests}</button>
          )}
          <button className="btn small" disabled={shown.length === 0} onClick={() => void copyShown(shown)}>{s.copy}</button>
          <button className="btn small" disabled={lines.length === 0} onClick={() => {
            store.clearConsole(plugin.id);
            nativeApi.pluginConsoleClear(plugin.id).catch(() => undefined);
          }}>{s.clear}</button>
        </div>
        <p className="console-status" data-console-status="">
          <span>{strings.status[plugin.status]}</span>
          <span>{shown.length === lines.length ? s.lines(lines.length) : s.linesOf(shown.length, lines.length)}</span>
          {errors > 0 && <span className="look">{s.errors(errors)}</span>}
        </p>
        {empty !== null ? <p className="console-empty muted">{empty}</p> : (
          <div className="console-view">
            <ol className="console-lines" ref={list} onScroll={(e) => {
              const el = e.currentTarget;
              setFollow(el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_PX);
            }}>{shown.map((e) => <Line key={e.seq} e={e} />)}</ol>
            {!follow && <button className="btn small primary console-latest" onClick={() => setFollow(true)}>{s.latest}</button>}
          </div>
        )}
        <form className="console-prompt" onSubmit={(e) => { e.preventDefault(); void run(); }}>
          <span aria-hidden="true">&gt;</span>
          <input aria-label={s.prompt} value={code} disabled={!on} placeholder={on ? s.prompt : s.promptOff} maxLength={4000}
            onChange={(e) => setCode(e.target.value)} onKeyDown={onKey} />
          <button className="btn small" type="submit" disabled={!on || running}>{s.run}</button>
        </form>
      </section>
      <Inspector plugin={plugin} />
    </div>
  );
}

const EMPTY: readonly ConsoleEntry[] = [];
