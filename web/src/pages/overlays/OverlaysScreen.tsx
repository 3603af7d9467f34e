// The Marketplace page: what the streamer owns (Inventory) with Use and Stop, what runs now, and
// the marketplace's entries to add. Lists come from the maker's service; every action on an item
// goes through the overlay runtime.
import { useEffect, useRef, useState } from "react";
import { serviceClient } from "../../native/service";
import { overlayRuntime } from "../../runtime";
import { showToast } from "../../shell/toasts";
import { getApp } from "../../shell/appStore";
import { nativeApi } from "../../native";
import {
  categoryLabel, createMarket, inventoryView, kindLabel, marketView, NO_FILTERS, notOwnedCount, showCounts, SHOWS, SORTS, storedSort, storeSort,
  type Filters, type ItemKind, type Market, type MarketItem, type Sort,
} from "./market";
import { SettingsPanel } from "./SettingsPanel";
import { strings as s } from "./strings";
import "./overlays.css";

let shared: Market | null = null;
// The page's one model: its cached lists outlive the screen, so coming back within their fresh
// time asks the service nothing.
export const market = (): Market => (shared ??= createMarket(serviceClient, () => Date.now()));

function useMarket() {
  const m = market();
  const [, bump] = useState(0);
  useEffect(() => m.subscribe(() => bump((n) => n + 1)), [m]);
  return m;
}
export function useRuntimeChanges() {
  const rt = overlayRuntime();
  const [, bump] = useState(0);
  useEffect(() => rt.subscribe(() => bump((n) => n + 1)), [rt]);
  return rt;
}

const KINDS: ItemKind[] = ["overlay", "widget", "theme"];
const tabOfHash = () => (location.hash === "#catalog" || location.hash === "#market" ? "market" : "inventory");

function Empty({ title, text, action }: { title: string; text?: string; action?: { label: string; run: () => void } }) {
  return (
    <div className="market-empty" data-empty={title}>
      <h3>{title}</h3>
      {text ? <p>{text}</p> : null}
      {action ? <button type="button" className="btn" onClick={action.run}>{action.label}</button> : null}
    </div>
  );
}

function ItemCard({ item, onSettings, onRemove, onCopy }: { item: MarketItem; onSettings: () => void; onRemove: () => void; onCopy: () => void }) {
  const rt = useRuntimeChanges();
  const running = rt.run(item.id)?.running === true;
  const status = rt.statusText(item.id);
  const phase = rt.status(item.id).phase;
  const busy = phase === "starting" || phase === "stopping";
  const [menu, setMenu] = useState(false);
  return (
    <li className="market-card card" data-item={item.id}>
      <div className="market-card-head">
        <span className="chip">{kindLabel(item.kind)}</span>
        {item.category ? <span className="chip faint">{categoryLabel(item.category)}</span> : null}
        {item.custom ? <span className="chip faint">{s.madeByYou}</span> : null}
      </div>
      <h3 className="market-name">{item.name}</h3>
      {item.description ? <p className="market-text">{item.description}</p> : null}
      {status ? <p className="market-status" role="status">{status}</p> : null}
      <div className="market-actions">
        {running ? (
          <button type="button" className="btn" disabled={busy} onClick={() => void rt.stop(item.id)}>{s.stop}</button>
        ) : (
          <button type="button" className="btn primary" disabled={busy} onClick={() => void rt.use(item.id)}>{s.use}</button>
        )}
        <button type="button" className="btn" onClick={onSettings}>{s.settings}</button>
        <span className="menu-anchor">
          <button type="button" className="icon-button" aria-haspopup="menu" aria-expanded={menu} aria-label={s.more(item.name)} onClick={() => setMenu(!menu)}>⋯</button>
          {menu ? (
            <span className="menu" role="menu" onClick={() => setMenu(false)}>
              <button type="button" role="menuitem" onClick={onCopy}>{item.custom ? s.openEditor : s.makeCopy}</button>
              <button type="button" role="menuitem" onClick={onRemove}>{s.remove}</button>
            </span>
          ) : null}
        </span>
      </div>
    </li>
  );
}

export function MarketCard({ item, onAdd }: { item: MarketItem; onAdd: () => void }) {
  const [busy, setBusy] = useState(false);
  return (
    <li className="market-card card" data-entry={item.slug || item.id}>
      <div className="market-card-head">
        <span className="chip">{kindLabel(item.kind)}</span>
        {item.category ? <span className="chip faint">{categoryLabel(item.category)}</span> : null}
      </div>
      <h3 className="market-name">{item.name}</h3>
      {item.author ? <p className="market-author">{s.by(item.author)}</p> : null}
      {item.description ? <p className="market-text">{item.description}</p> : null}
      <div className="market-actions">
        <button type="button" className="btn primary" disabled={busy} onClick={() => { setBusy(true); Promise.resolve(onAdd()).finally(() => setBusy(false)); }}>{s.add}</button>
      </div>
    </li>
  );
}

function Confirm({ item, onYes, onNo }: { item: MarketItem; onYes: () => void; onNo: () => void }) {
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="alertdialog" aria-label={s.removeTitle(item.name)}>
        <h2>{s.removeTitle(item.name)}</h2>
        <p>{item.custom ? s.deleteText : s.removeText}</p>
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={onNo}>{s.cancel}</button>
          <button type="button" className="btn danger" onClick={onYes}>{item.custom ? s.deleteButton : s.removeButton}</button>
        </div>
      </div>
    </div>
  );
}

function KindCategory({ f, set, items }: { f: Filters; set: (f: Filters) => void; items: MarketItem[] }) {
  const categories = [...new Set(items.filter((i) => f.kind === "" || i.kind === f.kind).map((i) => i.category).filter((c) => c !== ""))];
  return (
    <>
      <select aria-label={s.kind} value={f.kind} onChange={(e) => set({ ...f, kind: e.target.value as ItemKind | "", category: "" })}>
        <option value="">{s.anyKind}</option>
        {KINDS.map((k) => <option key={k} value={k}>{s.kindsPlural[k]}</option>)}
      </select>
      {categories.length > 0 ? (
        <select aria-label={s.category} value={f.category} onChange={(e) => set({ ...f, category: e.target.value })}>
          <option value="">{s.anyCategory}</option>
          {categories.map((c) => <option key={c} value={c}>{categoryLabel(c)}</option>)}
        </select>
      ) : null}
    </>
  );
}

const siteUrl = (path: string) => {
  const origin = getApp().info?.siteOrigin;
  return origin ? origin.replace(/\/$/, "") + path : null;
};
const openSite = (path: string) => {
  const url = siteUrl(path);
  if (url) void nativeApi.openExternal(url).catch(() => undefined);
};

export function OverlaysScreen() {
  const m = useMarket();
  const rt = useRuntimeChanges();
  const [tab, setTab] = useState<"inventory" | "market">(tabOfHash);
  const [f, setF] = useState<Filters>(NO_FILTERS);
  const [mf, setMf] = useState<Filters>(NO_FILTERS);
  const [sort, setSortState] = useState<Sort>(() => storedSort(localStorage));
  const [marketSort, setMarketSort] = useState<"popular" | "name">("popular");
  const [settings, setSettings] = useState<MarketItem | null>(null);
  const [confirm, setConfirm] = useState<MarketItem | null>(null);
  const search = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void m.load("inventory");
    void m.load("market");
  }, [m]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      const typing = t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable);
      if (e.key === "/" && !typing && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        search.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const switchTab = (to: "inventory" | "market") => {
    setTab(to);
    history.replaceState(history.state, "", location.pathname + location.search + (to === "market" ? "#catalog" : ""));
  };
  const setSort = (v: Sort) => {
    setSortState(v);
    storeSort(localStorage, v);
  };
  const inv = m.get("inventory");
  const mk = m.get("market");
  const items = inv.data ?? [];
  const isRunning = (id: string) => rt.run(id)?.running === true;
  const counts = showCounts(items, isRunning);
  const view = inventoryView(items, f, sort, isRunning);
  const inUse = items.filter((i) => isRunning(i.id) && rt.status(i.id).phase === "running");
  const entries = mk.data ?? [];
  const marketList = marketView(entries, items, mf, marketSort);

  const remove = async (item: MarketItem) => {
    setConfirm(null);
    // Stopped first; its settings and pictures are dropped only once the service has removed it,
    // so a failed removal loses nothing.
    if (rt.run(item.id)?.running) await rt.stop(item.id);
    const failed = await m.remove(item);
    if (failed) {
      showToast({ kind: "error", text: failed });
      return;
    }
    await rt.remove(item.id);
    showToast({ kind: "success", text: s.removed(item.name) });
  };
  const add = async (item: MarketItem) => {
    const failed = await m.add(item);
    if (failed) showToast({ kind: "error", text: failed });
    else showToast({ kind: "success", text: s.added(item.name), actions: [{ label: s.view, run: () => switchTab("inventory") }] });
  };
  const copy = async (item: MarketItem) => {
    if (item.custom) {
      openSite(`/editor/${encodeURIComponent(item.editorId ?? item.id)}`);
      return;
    }
    const r = await m.copy(item);
    if ("error" in r) showToast({ kind: "error", text: r.error });
    else {
      showToast({ kind: "success", text: s.copied });
      if (r.editorId) openSite(`/editor/${encodeURIComponent(r.editorId)}`);
    }
  };

  const inventoryBody = () => {
    if (inv.data === null && inv.error !== null)
      return <Empty title={s.inventoryFailed} text={inv.error} action={{ label: s.tryAgain, run: () => void m.load("inventory", true) }} />;
    if (inv.data === null) return <p className="loading-line" role="status">{s.loading}</p>;
    if (items.length === 0) return <Empty title={s.emptyInventory} text={s.emptyInventoryHint} />;
    if (view.length === 0 && f.show === "in-use" && f.search.trim() === "" && f.kind === "" && f.category === "")
      return <Empty title={s.nothingInUse} text={s.nothingInUseHint} />;
    if (view.length === 0) return <Empty title={s.noMatch} text={s.noMatchHint} action={{ label: s.clearFilters, run: () => setF(NO_FILTERS) }} />;
    return (
      <ul className="market-grid">
        {view.map((i) => <ItemCard key={i.id} item={i} onSettings={() => setSettings(i)} onRemove={() => setConfirm(i)} onCopy={() => void copy(i)} />)}
      </ul>
    );
  };
  const marketBody = () => {
    if (mk.data === null && mk.error !== null)
      return <Empty title={s.marketFailed} text={mk.error} action={{ label: s.tryAgain, run: () => void m.load("market", true) }} />;
    if (mk.data === null) return <p className="loading-line" role="status">{s.loading}</p>;
    if (notOwnedCount(entries, items) === 0) return <Empty title={s.allOwned} />;
    if (marketList.length === 0) return <Empty title={s.noMatch} text={s.noMatchHint} action={{ label: s.clearFilters, run: () => setMf(NO_FILTERS) }} />;
    return <ul className="market-grid">{marketList.map((i) => <MarketCard key={i.id} item={i} onAdd={() => add(i)} />)}</ul>;
  };

  return (
    <div className="market-page" data-screen="overlays">
      <header className="page-head" data-tour="page">
        <h1>{s.title}</h1>
        <p className="lead">{s.lead}</p>
      </header>
      <div className="market-tabs" role="tablist">
        {(["inventory", "market"] as const).map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} className={tab === t ? "on" : ""} onClick={() => switchTab(t)}>
            {s.tabs[t]} <span className="count">{t === "inventory" ? (inv.data ? items.length : "–") : mk.data ? notOwnedCount(entries, items) : "–"}</span>
          </button>
        ))}
      </div>
      {settings ? <SettingsPanel itemId={settings.id} name={settings.name} onDone={() => setSettings(null)} /> : null}
      {tab === "inventory" ? (
        <section className="market-section" data-tour="market-library">
          {inUse.length > 0 ? (
            <section className="in-use-now card">
              <h2>{s.inUseNow}</h2>
              <ul>
                {inUse.map((i) => (
                  <li key={i.id}>
                    <span className="market-name">{i.name}</span>
                    <span className="market-status">{rt.statusText(i.id)}</span>
                    <button type="button" className="btn" onClick={() => setSettings(i)}>{s.settings}</button>
                  </li>
                ))}
              </ul>
            </section>
          ) : null}
          <div className="market-filters">
            <input ref={search} type="search" className="search" placeholder={s.search} aria-label={s.search} value={f.search}
              onChange={(e) => setF({ ...f, search: e.target.value })}
              onKeyDown={(e) => { if (e.key === "Escape") setF({ ...f, search: "" }); }} />
            <span className="chips" role="group" aria-label={s.show}>
              {SHOWS.filter((sh) => counts[sh] > 0 || sh === f.show).map((sh) => (
                <button key={sh} type="button" className={`chip${f.show === sh ? " on" : ""}`} aria-pressed={f.show === sh} onClick={() => setF({ ...f, show: sh })}>
                  {s.shows[sh]} <span className="count">{counts[sh]}</span>
                </button>
              ))}
            </span>
            <KindCategory f={f} set={setF} items={items} />
            <select aria-label={s.sort} value={sort} onChange={(e) => setSort(e.target.value as Sort)}>
              {SORTS.map((o) => <option key={o} value={o}>{s.sorts[o]}</option>)}
            </select>
          </div>
          {inventoryBody()}
        </section>
      ) : (
        <section className="market-section">
          <div className="market-filters">
            <input type="search" className="search" placeholder={s.searchMarket} aria-label={s.searchMarket} value={mf.search}
              onChange={(e) => setMf({ ...mf, search: e.target.value })} onKeyDown={(e) => { if (e.key === "Escape") setMf({ ...mf, search: "" }); }} />
            <KindCategory f={mf} set={setMf} items={entries} />
            <select aria-label={s.sort} value={marketSort} onChange={(e) => setMarketSort(e.target.value as "popular" | "name")}>
              <option value="popular">{s.marketSorts.popular}</option>
              <option value="name">{s.marketSorts.name}</option>
            </select>
          </div>
          {marketBody()}
        </section>
      )}
      {confirm ? <Confirm item={confirm} onYes={() => void remove(confirm)} onNo={() => setConfirm(null)} /> : null}
    </div>
  );
}
