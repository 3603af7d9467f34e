// The Points page: the channel's wallet, the earning rules, the redeems plugins offer and the
// viewer book. Every read goes through the page shell's request cache; every change drops the
// page's reads ("points:") so what is shown loads again.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { nativeApi } from "../../native";
import type { Rules } from "../../native/records";
import { listSize, LIST_SIZES, setListSize } from "../../shell/lists";
import { navigate } from "../../shell/location";
import { usePluginSurfaces } from "../../shell/pluginSurfaces";
import { dropCachedReads, requestCache, useCachedRead, type CachedRead } from "../../shell/requestCache";
import { showToast } from "../../shell/toasts";
import {
  amount, AMOUNT_FIELDS, avatarLetter, avatarShade, boundedPage, capital, changeFailure, cooldownText, dateText, errorText,
  fieldInvalid, formOf, isChannelId, normalizeRules, num, pageCount, pageMarks, parseAmount, pointsName, redeemGroups,
  relativeText, rulesSummary, sameRules, searchForm, unitWord, viewerAnswer, viewersAnswer, walletAnswer, walletFigures,
  type AccountRow, type RulesForm, type ViewerDetail, type ViewerList, type ViewerRecord, type WalletList,
} from "./logic";
import { strings as s } from "./strings";
import "./points.css";

type Tab = "wallet" | "earning" | "redeems" | "viewers";
type Sort = "last_seen" | "messages" | "streams" | "super_chats";
type Opened = { id: string; name: string; avatar: string | null };
// A list's search text and page, kept while the page is open (also across its tabs).
type ListPlace = { search: string; page: number };
type Place<T> = [T, (next: T) => void];
const FIRST: ListPlace = { search: "", page: 1 };

const WALLET_KEY = "points:wallet";
const loadWallet = () => nativeApi.pointsList(null, 1000, null).then(walletAnswer);
const MOST_GIVEN = 1_000_000_000;
const dropPointsReads = () => dropCachedReads("points:");

// The clock the page's times and stale reads follow: renewed every 5 s.
function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 5000);
    return () => clearInterval(t);
  }, []);
  return now;
}

function Failure({ title, error, retry }: { title: string; error: unknown; retry: () => void }) {
  return (
    <div className="points-panel card" data-panel="failed" role="alert">
      <h3>{title}</h3>
      <p className="muted">{errorText(error)}</p>
      <button className="btn" onClick={retry}>{s.tryAgain}</button>
    </div>
  );
}

function Placeholder({ rows = 5 }: { rows?: number }) {
  return (
    <div className="points-placeholder" data-panel="loading" aria-busy="true">
      {Array.from({ length: rows }, (_, i) => <div key={i} className="points-skeleton" />)}
    </div>
  );
}

function Avatar({ name, url }: { name: string; url: string | null }) {
  const [broken, setBroken] = useState(false);
  if (url !== null && url !== "" && !broken)
    return <img className="points-avatar" src={url} alt="" loading="lazy" referrerPolicy="no-referrer" onError={() => setBroken(true)} />;
  return <span className={`points-avatar shade-${avatarShade(name)}`} aria-hidden="true">{avatarLetter(name)}</span>;
}

function Rank({ rank }: { rank: number | null }) {
  if (rank === null) return <span>–</span>;
  if (rank <= 3) return <span className={`crown crown-${rank}`} aria-label={s.wallet.crown(rank)} title={s.wallet.crown(rank)}>♛</span>;
  return <span>{num(rank)}</span>;
}

function SearchBox({ value, set }: { value: string; set: (v: string) => void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "/" || document.querySelector(".dialog-backdrop") !== null) return;
      const focused = document.activeElement;
      if (focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement || focused instanceof HTMLSelectElement) return;
      e.preventDefault();
      input.current?.focus();
      input.current?.select();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div className="points-search">
      <input ref={input} type="search" placeholder={s.search.placeholder} aria-label={s.search.placeholder} title={s.search.hint} value={value}
        onChange={(e) => set(e.currentTarget.value)} onKeyDown={(e) => { if (e.key === "Escape") set(""); }} />
      {value !== "" && <button className="btn ghost small" aria-label={s.search.clear} title={s.search.clear} onClick={() => set("")}>×</button>}
      <kbd className="points-kbd" title={s.search.hint}>/</kbd>
    </div>
  );
}

function Pager({ total, page, size, noun, go, resize, top }: {
  total: number; page: number; size: number; noun: string; go: (p: number) => void; resize: (n: number) => void; top: React.RefObject<HTMLElement | null>;
}) {
  const pages = pageCount(total, size);
  const current = boundedPage(page, pages);
  const first = total === 0 ? 0 : (current - 1) * size + 1;
  const last = Math.min(total, current * size);
  const move = (p: number) => {
    go(boundedPage(p, pages));
    const el = top.current;
    if (el !== null && el.getBoundingClientRect().top < 0) el.scrollIntoView({ block: "start" });
  };
  return (
    <div className="points-pager" data-pages={pages}>
      <span className="muted">{s.pager.range(num(first), num(last), num(total), noun)}</span>
      <select aria-label={s.pager.sizeLabel} value={size} onChange={(e) => resize(Number(e.currentTarget.value))}>
        {LIST_SIZES.map((n) => <option key={n} value={n}>{s.pager.size(n)}</option>)}
      </select>
      {pages > 1 && (
        <nav className="points-pages" aria-label="Pages">
          <button className="btn small" aria-label={s.pager.first} title={s.pager.first} disabled={current === 1} onClick={() => move(1)}>«</button>
          <button className="btn small" aria-label={s.pager.previous} title={s.pager.previous} disabled={current === 1} onClick={() => move(current - 1)}>‹</button>
          {pageMarks(current, pages).map((m, i) => m === "gap"
            ? <span key={`gap-${i}`} className="points-gap" data-mark="gap">…</span>
            : <button key={m} className="btn small" data-mark={m} aria-current={m === current ? "page" : undefined} onClick={() => move(m)}>{m}</button>)}
          <button className="btn small" aria-label={s.pager.next} title={s.pager.next} disabled={current === pages} onClick={() => move(current + 1)}>›</button>
          <button className="btn small" aria-label={s.pager.last} title={s.pager.last} disabled={current === pages} onClick={() => move(pages)}>»</button>
        </nav>
      )}
    </div>
  );
}

function Confirm({ title, text, note, cancel, confirm, run, danger = true }: {
  title: string; text: string; note?: string; cancel: string; confirm: string; run: () => Promise<void>; danger?: boolean;
}) {
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState(true);
  if (!open) return null;
  const close = () => { if (!busy) setOpen(false); };
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()} onKeyDown={(e) => e.key === "Escape" && close()}>
      <div className="dialog small" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        <p className="muted">{text}</p>
        {note !== undefined && <p className="hint">{note}</p>}
        <div className="dialog-buttons">
          <button className="btn" onClick={close} disabled={busy} autoFocus>{cancel}</button>
          <button className={`btn${danger ? " danger" : " primary"}`} disabled={busy} aria-busy={busy}
            onClick={() => { setBusy(true); void run().finally(() => { setBusy(false); setOpen(false); }); }}>
            {busy && <span className="spinner" />}{confirm}
          </button>
        </div>
      </div>
    </div>
  );
}

// One confirm dialog at a time, keyed so that a new ask starts afresh.
function useConfirm(): [ReactNode, (node: (key: number) => ReactNode) => void] {
  const [ask, setAsk] = useState<{ key: number; node: (key: number) => ReactNode } | null>(null);
  return [ask === null ? null : <div key={ask.key}>{ask.node(ask.key)}</div>, (node) => setAsk({ key: Date.now() + Math.random(), node })];
}

function GiveTake({ id, viewer, balance, name, done }: { id: string; viewer: string; balance: number; name: string; done: () => void }) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const n = parseAmount(text);
  const valid = n !== null && n > 0 && n <= MOST_GIVEN;
  const change = async (sign: 1 | -1) => {
    if (!valid || busy || (sign < 0 && n > balance)) return;
    setBusy(true);
    setError(null);
    try {
      const now = (await nativeApi.pointsAdjust(id, viewer, sign * n)) as number;
      showToast({ kind: "success", title: sign > 0 ? s.give.gave(amount(n, name), viewer) : s.give.took(amount(n, name), viewer), text: s.give.nowHave(amount(now, name)) });
      setText("");
      dropPointsReads();
      done();
    } catch (e) {
      setError(changeFailure(e, name));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="points-give" role="group" aria-label={s.give.panel(name, viewer)}>
      <p><strong>{viewer}</strong>{s.give.has}<span data-balance>{amount(balance, name)}</span></p>
      <label className="points-field">
        <span>{s.give.howMany}</span>
        <input inputMode="numeric" aria-label={s.give.howManyLabel(name)} aria-invalid={text !== "" && !valid} value={text}
          onChange={(e) => setText(e.currentTarget.value)} onKeyDown={(e) => { if (e.key === "Enter") void change(1); }} autoFocus />
      </label>
      <div className="points-quick">
        {[10, 50, 100, 500].map((q) => <button key={q} className="btn small" onClick={() => setText(String(q))}>{num(q)}</button>)}
      </div>
      {error !== null && <p className="points-error" role="alert">{error}</p>}
      <div className="dialog-buttons">
        <button className="btn" disabled={!valid || busy || n > balance} onClick={() => void change(-1)}>{s.give.take}</button>
        <button className="btn primary" disabled={!valid || busy} onClick={() => void change(1)}>{busy && <span className="spinner" />}{s.give.give}</button>
      </div>
    </div>
  );
}

function GiveButton({ row, name }: { row: AccountRow; name: string }) {
  const [open, setOpen] = useState(false);
  return (
    <span className="points-give-wrap" onClick={(e) => e.stopPropagation()}>
      <button className="btn small" title={s.give.button(name)} aria-label={s.give.button(name)} aria-expanded={open} onClick={() => setOpen(!open)}>±</button>
      {open && (
        <div className="points-popover card">
          <GiveTake id={row.id} viewer={row.name} balance={row.points} name={name} done={() => setOpen(false)} />
        </div>
      )}
    </span>
  );
}

function WalletTab({ wallet, name, now, openViewer, toEarning, place }: {
  wallet: CachedRead<WalletList>; name: string; now: number; openViewer: (o: Opened) => void; toEarning: () => void; place: Place<ListPlace>;
}) {
  const [{ search, page }, setPlace] = place;
  const setPage = (p: number) => setPlace({ search, page: p });
  const [size, setSize] = useState(() => listSize("points.wallet"));
  const [dialog, ask] = useConfirm();
  const top = useRef<HTMLDivElement>(null);
  const w = wallet.data;
  const query = searchForm(search);
  const pageKey = w !== undefined && w.count > 0 ? `points:page:${query}:${page}:${size}` : null;
  const list = useCachedRead<WalletList>(pageKey, () => nativeApi.pointsList(query === "" ? null : query, size, (page - 1) * size).then(walletAnswer),
    { freshMs: 4000, keep: "points:page" });
  if (w === undefined) return wallet.error !== undefined ? <Failure title={s.wallet.failed} error={wallet.error} retry={wallet.reload} /> : <Placeholder />;
  if (w.count === 0) {
    const on = w.rules.enabled;
    return (
      <div className="points-panel card" data-panel="empty">
        <h3>{s.wallet.emptyTitle(name)}</h3>
        <p className="muted">{on ? s.wallet.emptyOn : s.wallet.emptyOff}</p>
        <div className="row">
          <button className="btn primary" onClick={toEarning}>{on ? s.wallet.rulesButton : s.wallet.setUp}</button>
          <a href="/plugins/" onClick={(e) => { e.preventDefault(); navigate("/plugins/"); }}>{s.wallet.plugins}</a>
        </div>
      </div>
    );
  }
  const f = walletFigures(w);
  const clear = () => ask(() => (
    <Confirm title={s.clear.title(name)} text={s.clear.text(name, num(w.count), w.count)} note={s.clear.note} cancel={s.clear.keep} confirm={s.clear.confirm(name)}
      run={async () => {
        try {
          const n = (await nativeApi.pointsClear()) as number;
          showToast({ kind: "success", title: s.clear.done(name, num(n), n), text: s.clear.doneText });
          dropPointsReads();
        } catch (e) {
          showToast({ kind: "error", title: s.clear.failed, text: errorText(e) });
        }
      }} />
  ));
  const shown = list.data;
  const total = shown?.matched ?? w.count;
  const setSearchText = (v: string) => setPlace({ search: v, page: 1 });
  return (
    <div className="points-wallet">
      <div className="points-figures">
        <div className="card points-figure" data-figure="holders">
          <span className="label">{s.wallet.holders(name)}</span>
          <strong>{num(f.complete ? f.holders : w.count)}</strong>
          <span className="muted">{f.complete ? s.wallet.inWallet(num(w.count)) : s.wallet.inWalletShort}</span>
        </div>
        <div className="card points-figure" data-figure="total">
          <span className="label">{s.wallet.outThere(name)}</span>
          <strong>{num(f.total)}</strong>
          <span className="muted">{f.complete ? s.wallet.earnedSpent(num(f.earned), num(f.spent)) : s.wallet.richest}</span>
        </div>
        <div className="card points-figure" data-figure="top">
          <span className="label">{s.wallet.topHolder}</span>
          <strong>{f.top?.name ?? "–"}</strong>
          <span className="muted">{f.top !== null ? amount(f.top.points, name) : s.wallet.nobodyYet}</span>
        </div>
      </div>
      <div className="points-bar" ref={top}>
        <SearchBox value={search} set={setSearchText} />
        <span className="muted" data-count>{query !== "" ? s.wallet.found(num(shown?.matched ?? 0)) : s.wallet.countLine(num(w.count), w.count)}</span>
        <span className="grow" />
        <button className="btn danger" onClick={clear}>{s.wallet.clearAll}</button>
      </div>
      {shown === undefined ? (list.error !== undefined ? <Failure title={s.wallet.pageFailed} error={list.error} retry={list.reload} /> : <Placeholder />) : shown.accounts.length === 0 ? (
        query !== "" ? (
          <div className="points-panel card" data-panel="no-match"><h3>{s.wallet.noMatch(search.trim())}</h3><p className="muted">{s.wallet.noMatchText(name)}</p></div>
        ) : (
          <div className="points-panel card" data-panel="empty-page"><h3>{s.wallet.nothingHere}</h3>
            <button className="btn" onClick={() => setPage(pageCount(total, size))}>{s.wallet.goTo(pageCount(total, size))}</button></div>
        )
      ) : (
        <table className="points-table" data-list="wallet">
          <thead><tr>
            <th className="rank">{s.wallet.columns.rank}</th><th>{s.wallet.columns.viewer}</th><th className="wide num">{s.wallet.columns.earned}</th>
            <th className="wide num">{s.wallet.columns.spent}</th><th className="wide">{s.wallet.columns.changed}</th><th className="num">{capital(name)}</th><th />
          </tr></thead>
          <tbody>
            {shown.accounts.map((a) => (
              <tr key={a.id} data-row={a.id} onClick={() => openViewer({ id: a.id, name: a.name, avatar: null })}>
                <td className="rank"><Rank rank={a.rank} /></td>
                <td className="who"><div className="points-who"><Avatar name={a.name} url={null} /><div><span className="name">{a.name}</span>
                  <span className="narrow muted">{[s.wallet.earnedShort(num(a.earned)), a.spent > 0 ? s.wallet.spentShort(num(a.spent)) : null, relativeText(a.updated, now)].filter((x) => x !== null && x !== "").join(" · ")}</span></div></div></td>
                <td className="wide num">{num(a.earned)}</td>
                <td className="wide num">{a.spent === 0 ? "–" : num(a.spent)}</td>
                <td className="wide muted">{relativeText(a.updated, now)}</td>
                <td className="num balance">{num(a.points)} <span className="muted">{unitWord(a.points, name)}</span></td>
                <td className="give"><GiveButton row={a} name={name} /></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <Pager total={total} page={page} size={size} noun={s.viewersWord(total)} go={setPage} top={top}
        resize={(n) => { setListSize("points.wallet", n); setSize(n); setPage(1); }} />
      {dialog}
    </div>
  );
}

function ViewerDialog({ opened, name, now, close }: { opened: Opened; name: string; now: number; close: () => void }) {
  const key = `points:viewer:${opened.id}:${opened.name}`;
  const read = useCachedRead<ViewerDetail>(key, () => nativeApi.viewerGet(opened.id, opened.name).then(viewerAnswer), { freshMs: 4000 });
  const [dialog, ask] = useConfirm();
  const d = read.data;
  const v = d?.viewer ?? null;
  const a = d?.account ?? null;
  const shown = v?.name ?? a?.name ?? opened.name;
  const balance = a?.points ?? 0;
  const copy = () => navigator.clipboard.writeText(shown).then(
    () => showToast({ kind: "success", text: s.viewer.copied }),
    () => showToast({ kind: "error", text: s.viewer.copyFailed }),
  );
  const takeOut = () => a !== null && ask(() => (
    <Confirm title={s.viewer.outTitle(shown)} text={s.viewer.outText(amount(a.points, name))} cancel={s.viewer.cancel} confirm={s.viewer.outConfirm}
      run={async () => {
        try {
          await nativeApi.pointsRemove(a.id);
          showToast({ kind: "success", title: s.viewer.outDone(shown), text: s.viewer.outDoneText(amount(a.points, name)) });
          dropPointsReads();
        } catch (e) {
          showToast({ kind: "error", title: s.viewer.outFailed, text: errorText(e) });
        }
      }} />
  ));
  const forget = () => v !== null && ask(() => (
    <Confirm title={s.viewer.forgetTitle(shown)} text={s.viewer.forgetText(a !== null ? s.viewer.stay(name) : "")} cancel={s.viewer.cancel} confirm={s.viewer.forgetConfirm}
      run={async () => {
        try {
          await nativeApi.viewersForget(v.id, v.name);
          showToast({ kind: "success", title: s.viewer.forgot(shown), text: a !== null ? s.viewer.forgotStay(name) : s.viewer.forgotBack });
          dropPointsReads();
          close();
        } catch (e) {
          showToast({ kind: "error", title: s.viewer.forgetFailed, text: errorText(e) });
        }
      }} />
  ));
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()} onKeyDown={(e) => e.key === "Escape" && dialog === null && close()}>
      <div className="dialog points-viewer" role="dialog" aria-modal="true" aria-label={shown}>
        <button className="btn ghost small dialog-close" aria-label={s.viewer.close} onClick={close}>×</button>
        {d === undefined ? <Placeholder rows={3} /> : (
          <>
            <div className="points-viewer-head">
              <Avatar name={shown} url={v?.avatar ?? opened.avatar} />
              <div>
                <h2>{shown} {v?.member && <span className="badge">{s.viewer.member}</span>} {v?.moderator && <span className="badge">{s.viewer.mod}</span>}</h2>
                <p className="muted">{v !== null ? s.viewer.lastSeen(relativeText(v.last_seen, now)) : s.viewer.notChatted}</p>
              </div>
            </div>
            <div className="points-box card">
              <strong className="points-big">{amount(balance, name)}</strong>
              {a !== null && a.rank !== null && <span className="muted">{a.rank <= 3 && <Rank rank={a.rank} />} {s.viewer.rank(a.rank)}</span>}
              <p className="muted">{a !== null ? s.viewer.line(num(a.earned), num(a.spent), relativeText(a.updated, now)) : s.viewer.noneYet(name)}</p>
              <GiveTake id={a?.id ?? v?.id ?? opened.id} viewer={shown} balance={balance} name={name} done={() => undefined} />
            </div>
            {v !== null ? (
              <div className="points-figures four">
                <div className="points-figure"><span className="label">{s.viewer.messages}</span><strong>{num(v.messages)}</strong></div>
                <div className="points-figure"><span className="label">{s.viewer.streams}</span><strong>{num(v.streams)}</strong></div>
                <div className="points-figure"><span className="label">{s.viewer.superChats}</span><strong>{v.super_chats === 0 ? s.viewer.none : num(v.super_chats)}</strong></div>
                <div className="points-figure"><span className="label">{s.viewer.firstSeen}</span><strong>{dateText(v.first_seen, now)}</strong><span className="muted">{relativeText(v.first_seen, now)}</span></div>
              </div>
            ) : <p className="muted" data-note="not-here">{s.viewer.notHere(name)}</p>}
            <div className="dialog-buttons">
              {isChannelId(v?.id ?? opened.id) && <button className="btn" onClick={() => void nativeApi.openExternal(`https://www.youtube.com/channel/${v?.id ?? opened.id}`)}>{s.viewer.channel}</button>}
              <button className="btn" onClick={() => void copy()}>{s.viewer.copy}</button>
              {a !== null && <button className="btn danger" onClick={takeOut}>{s.viewer.out}</button>}
              {v !== null && <button className="btn danger" onClick={forget}>{s.viewer.forget}</button>}
            </div>
          </>
        )}
        {dialog}
      </div>
    </div>
  );
}

function EarningTab({ wallet }: { wallet: CachedRead<WalletList> }) {
  const saved = wallet.data?.rules;
  if (saved === undefined)
    return wallet.error !== undefined ? <Failure title={s.earning.failed} error={wallet.error} retry={wallet.reload} /> : <Placeholder rows={4} />;
  return <RulesEditor key={JSON.stringify(saved)} saved={saved} />;
}

function RulesEditor({ saved }: { saved: Rules }) {
  const [form, setForm] = useState<RulesForm>(() => formOf(saved));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const rules = normalizeRules(form);
  const changed = !sameRules(rules, saved);
  const name = rules.name;
  const summary = rulesSummary(rules);
  const set = (patch: Partial<RulesForm>) => setForm((f) => ({ ...f, ...patch }));
  const leave = (field: keyof RulesForm) => set({ [field]: String(normalizeRules(form)[field]) } as Partial<RulesForm>);
  const save = async () => {
    if (!changed || busy) return;
    setBusy(true);
    setError(null);
    try {
      await nativeApi.pointsSetRules(rules);
      showToast({ kind: "success", text: s.earning.saved });
      requestCache.reload(WALLET_KEY, loadWallet);
    } catch (e) {
      setError(typeof e === "string" && e !== "" ? e : s.earning.saveFailed);
    } finally {
      setBusy(false);
    }
  };
  const numberField = (field: (typeof AMOUNT_FIELDS)[number] | "chat_every_secs", label: string) => (
    <input inputMode="numeric" aria-label={label} aria-invalid={fieldInvalid(form[field])} className={fieldInvalid(form[field]) ? "invalid" : undefined}
      value={form[field]} onChange={(e) => set({ [field]: e.currentTarget.value } as Partial<RulesForm>)} onBlur={() => leave(field)}
      onKeyDown={(e) => { if (e.key === "Enter") void save(); }} />
  );
  const line = (label: string, hint: string, field: (typeof AMOUNT_FIELDS)[number]) => (
    <div className="points-rule"><div><strong>{label}</strong><p className="hint">{hint}</p></div>{numberField(field, label)}</div>
  );
  return (
    <form className="points-earning" onSubmit={(e) => { e.preventDefault(); void save(); }}>
      <div className={`points-banner card${rules.enabled ? " on" : ""}`} data-banner={rules.enabled ? "on" : "off"}>
        {rules.enabled ? <p>{summary}</p> : <><p>{s.earning.offBanner(name)}</p><p className="muted">{s.earning.whenOn(summary)}</p></>}
      </div>
      <div className="card points-rules">
        <label className="points-rule switch">
          <div><strong>{s.earning.switch(name)}</strong><p className="hint">{s.earning.switchHint}</p></div>
          <input type="checkbox" role="switch" checked={form.enabled} onChange={(e) => set({ enabled: e.currentTarget.checked })} />
        </label>
        <div className="points-rule"><div><strong>{s.earning.called}</strong><p className="hint">{s.earning.calledHint}</p></div>
          <input aria-label={s.earning.called} maxLength={20} placeholder="points" value={form.name} onChange={(e) => set({ name: e.currentTarget.value })}
            onBlur={() => leave("name")} onKeyDown={(e) => { if (e.key === "Enter") void save(); }} /></div>
        <div className="points-rule"><div><strong>{s.earning.chatting}</strong><p className="hint">{s.earning.chattingHint}</p></div>
          <div className="points-every">{numberField("chat", s.earning.chatting)}<span>{s.earning.every}</span>{numberField("chat_every_secs", s.earning.seconds)}<span>s</span></div></div>
        {line(s.earning.superChat, s.earning.superChatHint, "super_chat")}
        {line(s.earning.member, s.earning.memberHint, "member")}
        {line(s.earning.gift, s.earning.giftHint, "gift")}
      </div>
      {error !== null && <p className="points-error" role="alert">{error}</p>}
      <div className="dialog-buttons">
        {changed && <button type="button" className="btn" onClick={() => setForm(formOf(saved))}>{s.earning.undo}</button>}
        <button type="submit" className="btn primary" disabled={!changed || busy}>{busy && <span className="spinner" />}{s.earning.save}</button>
      </div>
    </form>
  );
}

function RedeemsTab({ name }: { name: string }) {
  const groups = redeemGroups(usePluginSurfaces());
  if (groups.length === 0)
    return (
      <div className="points-panel card" data-panel="no-redeems">
        <h3>{s.redeems.emptyTitle}</h3>
        <p className="muted">{s.redeems.emptyBefore}<code>redeems.add</code>{s.redeems.emptyMiddle}{name}{s.redeems.emptyAfter}</p>
        <a href="/plugins/" onClick={(e) => { e.preventDefault(); navigate("/plugins/"); }}>{s.redeems.find}</a>
      </div>
    );
  return (
    <div className="points-redeems">
      <p className="muted">{s.redeems.howBefore}<code>!redeem &lt;name&gt;</code>{s.redeems.howMiddle}<code>!redeem</code>{s.redeems.howAfter}</p>
      {groups.map((g) => (
        <section key={g.plugin} className="card points-redeem-group" data-plugin={g.plugin}>
          <h3><span className="points-avatar small shade-0" aria-hidden="true">{avatarLetter(g.pluginName)}</span>{g.pluginName} <span className="muted">{s.redeems.items(g.items.length)}</span></h3>
          <ul>
            {g.items.map((it, i) => (
              <li key={i} data-redeem={it.name}>
                <div><strong>{it.name}</strong> <code>!redeem {it.name}</code>{it.description !== null && <p className="muted clamp">{it.description}</p>}</div>
                <span className="muted" data-cooldown>{cooldownText(it.cooldown)}</span>
                <strong data-cost>{amount(it.cost, name)}</strong>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

function ViewersTab({ now, openViewer, place, sort }: { now: number; openViewer: (o: Opened) => void; place: Place<ListPlace>; sort: Place<Sort> }) {
  const [{ search, page }, setPlace] = place;
  const setPage = (p: number) => setPlace({ search, page: p });
  const [by, setBy] = sort;
  const [size, setSize] = useState(() => listSize("points.viewers"));
  const [dialog, ask] = useConfirm();
  const top = useRef<HTMLDivElement>(null);
  const query = searchForm(search);
  const read = useCachedRead<ViewerList>(`points:viewers:${by}:${query}:${page}:${size}`,
    () => nativeApi.viewersList(by, size, query === "" ? null : query, (page - 1) * size).then(viewersAnswer), { freshMs: 15_000, keep: "points:viewers" });
  const l = read.data;
  if (l === undefined) return read.error !== undefined ? <Failure title={s.viewers.failed} error={read.error} retry={read.reload} /> : <Placeholder />;
  if (l.count === 0)
    return <div className="points-panel card" data-panel="no-viewers"><h3>{s.viewers.emptyTitle}</h3><p className="muted">{s.viewers.emptyText}</p></div>;
  const clear = () => ask(() => (
    <Confirm title={s.viewers.clearTitle} text={s.viewers.clearText(num(l.count), l.count)} note={s.viewers.clearNote} cancel={s.clear.keep} confirm={s.viewers.clearConfirm}
      run={async () => {
        try {
          const n = (await nativeApi.viewersClear()) as number;
          showToast({ kind: "success", title: s.viewers.cleared(num(n), n), text: s.viewers.clearedText });
          dropPointsReads();
        } catch (e) {
          showToast({ kind: "error", title: s.clear.failed, text: errorText(e) });
        }
      }} />
  ));
  const total = l.matched;
  const col = (k: Sort) => (by === k ? " current" : "");
  const summary = (v: ViewerRecord) => [s.viewers.counts(v.messages, "message"), s.viewers.counts(v.streams, "stream"), v.super_chats > 0 ? s.viewers.counts(v.super_chats, "Super Chat") : null]
    .filter((x) => x !== null).join(" · ") + s.viewers.lastSeenShort(relativeText(v.last_seen, now));
  return (
    <div className="points-viewers">
      <div className="points-bar" ref={top}>
        <SearchBox value={search} set={(v) => setPlace({ search: v, page: 1 })} />
        <select aria-label={s.viewers.sort} value={by} onChange={(e) => { setBy(e.currentTarget.value as Sort); setPage(1); }}>
          {(Object.keys(s.viewers.sorts) as Sort[]).map((k) => <option key={k} value={k}>{s.viewers.sorts[k]}</option>)}
        </select>
        <span className="grow" />
        <button className="btn danger" onClick={clear}>{s.wallet.clearAll}</button>
      </div>
      {l.viewers.length === 0 ? (
        query !== "" ? <div className="points-panel card" data-panel="no-match"><h3>{s.wallet.noMatch(search.trim())}</h3><p className="muted">{s.viewers.noMatchText}</p></div>
          : <div className="points-panel card" data-panel="empty-page"><h3>{s.wallet.nothingHere}</h3><button className="btn" onClick={() => setPage(pageCount(total, size))}>{s.wallet.goTo(pageCount(total, size))}</button></div>
      ) : (
        <table className="points-table" data-list="viewers">
          <thead><tr>
            <th>{s.viewers.columns.viewer}</th><th className={`wide num${col("messages")}`}>{s.viewers.columns.messages}</th>
            <th className={`wide num${col("streams")}`}>{s.viewers.columns.streams}</th><th className={`wide num${col("super_chats")}`}>{s.viewers.columns.superChats}</th>
            <th className="wide">{s.viewers.columns.firstSeen}</th><th className={`wide${col("last_seen")}`}>{s.viewers.columns.lastSeen}</th>
          </tr></thead>
          <tbody>
            {l.viewers.map((v) => (
              <tr key={JSON.stringify([v.id, v.name])} data-row={v.id} onClick={() => openViewer({ id: v.id, name: v.name, avatar: v.avatar })}>
                <td className="who"><div className="points-who"><Avatar name={v.name} url={v.avatar} /><div>
                  <span className="name">{v.name}</span> {v.member && <span className="badge">{s.viewer.member}</span>} {v.moderator && <span className="badge">{s.viewer.mod}</span>}
                  <span className="narrow muted">{summary(v)}</span></div></div></td>
                <td className={`wide num${col("messages")}`}>{num(v.messages)}</td>
                <td className={`wide num${col("streams")}`}>{num(v.streams)}</td>
                <td className={`wide num${col("super_chats")}`}>{v.super_chats === 0 ? "–" : num(v.super_chats)}</td>
                <td className="wide">{dateText(v.first_seen, now)}</td>
                <td className={`wide muted${col("last_seen")}`}>{relativeText(v.last_seen, now)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <Pager total={total} page={page} size={size} noun={s.viewersWord(total)} go={setPage} top={top}
        resize={(n) => { setListSize("points.viewers", n); setSize(n); setPage(1); }} />
      <p className="muted">{s.viewers.kept(num(l.count), l.count)}</p>
      {dialog}
    </div>
  );
}

export function PointsScreen() {
  const [tab, setTab] = useState<Tab>("wallet");
  const [opened, setOpened] = useState<Opened | null>(null);
  const walletPlace = useState<ListPlace>(FIRST);
  const viewersPlace = useState<ListPlace>(FIRST);
  const viewersSort = useState<Sort>("last_seen");
  const now = useClock();
  const wallet = useCachedRead<WalletList>(WALLET_KEY, loadWallet, { freshMs: 4000 });
  const redeems = redeemGroups(usePluginSurfaces()).reduce((n, g) => n + g.items.length, 0);
  const name = pointsName(wallet.data?.rules.name);
  const on = wallet.data?.rules.enabled ?? false;
  const tabs: [Tab, ReactNode][] = [
    ["wallet", s.tabs.wallet],
    ["earning", <>{s.tabs.earning}<span className={`points-dot${on ? " on" : ""}`} aria-hidden="true" /><span className="sr-only">{on ? s.on : s.off}</span></>],
    ["redeems", <>{s.tabs.redeems}{redeems > 0 && <span className="points-count">{redeems}</span>}</>],
    ["viewers", s.tabs.viewers],
  ];
  return (
    <div className="points-screen" data-screen="points" data-tab={tab}>
      <header>
        <h1>{s.title}</h1>
        <p className="lead">{s.lead(name)}</p>
      </header>
      <div className="points-tabs" role="tablist">
        {tabs.map(([id, label]) => <button key={id} role="tab" data-tab={id} aria-selected={tab === id} onClick={() => setTab(id)}>{label}</button>)}
      </div>
      {tab === "wallet" && <WalletTab wallet={wallet} name={name} now={now} openViewer={setOpened} toEarning={() => setTab("earning")} place={walletPlace} />}
      {tab === "earning" && <EarningTab wallet={wallet} />}
      {tab === "redeems" && <RedeemsTab name={name} />}
      {tab === "viewers" && <ViewersTab now={now} openViewer={setOpened} place={viewersPlace} sort={viewersSort} />}
      {opened !== null && <ViewerDialog key={opened.id + "|" + opened.name} opened={opened} name={name} now={now} close={() => setOpened(null)} />}
    </div>
  );
}
