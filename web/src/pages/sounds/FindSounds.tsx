// The "Find sounds" tab: the catalogue's search and views, its cards with listening, opening on
// the sound-sharing site and getting a sound into the library, and the notices that go with it.
import { useEffect, useState } from "react";
import { nativeApi } from "../../native";
import { byteSize } from "../../shell/format";
import { showToast } from "../../shell/toasts";
import { soundCatalog, soundLibrary, soundPlayer } from "../../sounds";
import { CATALOG_VIEWS, downloadPercent, downloadText, sameView, SEARCH_MAX_CHARS, useSoundCatalog, type CatalogSound, type CatalogView } from "../../sounds/catalog";
import { soundColor } from "../../sounds/names";
import { soundErrorText } from "../../sounds/player";
import { SOURCE_HOME } from "../../sounds/records";
import { strings as s } from "./strings";

// A search waits this long after the last key before it is sent.
export const SEARCH_DELAY_MS = 350;
const PLACEHOLDERS = 12;

const open = (url: string) => void nativeApi.openExternal(url).catch(() => undefined);

function CatalogCard({ item, playing, showRecord }: { item: CatalogSound; playing: boolean; showRecord: (id: string) => void }) {
  const catalog = soundCatalog();
  const state = useSoundCatalog(catalog);
  const lib = soundLibrary().get();
  const [loading, setLoading] = useState(false);
  const download = state.downloads[item.id];
  const running = download?.phase === "downloading" || download?.phase === "saving";
  const owned = lib.sounds.find((r) => r.origin?.id === item.id) ?? null;

  const listen = async () => {
    const player = soundPlayer();
    if (playing) return player.stopSound("preview:" + item.id);
    setLoading(true);
    try {
      await player.previewSound(item.id, item.audioPath);
    } catch (e) {
      showToast({ kind: "error", text: soundErrorText(e) });
    } finally {
      setLoading(false);
    }
  };
  const get = async () => {
    // The record may already be there under its library id without the catalogue's mark.
    const before = new Set(soundLibrary().get().sounds.map((r) => r.id));
    const record = await catalog.get(item);
    if (record !== null && !before.has(record.id)) {
      showToast({ kind: "success", text: s.addedToLibrary(record.name), actions: [{ label: s.show, run: () => showRecord(record.id) }] });
    }
  };

  let bottom;
  if (owned !== null && !running) {
    bottom = <button className="btn small owned" onClick={() => showRecord(owned.id)}>{s.inLibrary}</button>;
  } else if (running) {
    const percent = downloadPercent(download);
    const text = download.phase === "saving" ? s.adding : downloadText(download, byteSize) || s.starting;
    bottom = (
      <div className="get-progress">
        <div className={`bar${percent === null ? " indeterminate" : ""}`} role="progressbar" aria-label={item.name}
          aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent ?? undefined}>
          <span style={percent === null ? undefined : { width: `${percent}%` }} />
        </div>
        <div className="get-text"><span>{text}</span>{download.phase === "downloading" && percent !== null && <span>{percent}%</span>}</div>
      </div>
    );
  } else if (download?.phase === "failed") {
    bottom = (
      <div className="get-failed">
        <p role="alert">{download.message}</p>
        <button className="btn small" onClick={() => void get()}>{s.tryAgain}</button>
      </div>
    );
  } else {
    bottom = <button className="btn small primary" onClick={() => void get()}>{s.get}</button>;
  }

  return (
    <li className="catalog-card" data-catalog={item.id} style={{ ["--sound" as string]: item.color ?? soundColor(item.id) }}>
      <div className="catalog-top">
        <button className={`play${playing ? " on" : ""}`} disabled={loading}
          aria-label={loading ? s.loadingName(item.name) : playing ? s.stopName(item.name) : s.listenName(item.name)} onClick={() => void listen()}>
          {loading ? <span className="spinner" /> : playing ? "■" : "▶"}
        </button>
        <button className="icon-button small" title={s.openOnSource} aria-label={s.openNameOnSource(item.name)} onClick={() => open(item.sourceUrl)}>↗</button>
      </div>
      <div className="catalog-name" title={item.name}>{item.name}</div>
      <div className="catalog-bottom">{bottom}</div>
    </li>
  );
}

export function FindSounds({ playing, showRecord }: { playing: ReadonlyMap<string, number>; showRecord: (id: string) => void }) {
  const catalog = soundCatalog();
  const state = useSoundCatalog(catalog);
  const viewKey = state.view.kind === "category" ? "category:" + state.view.id : state.view.kind;
  const blank = state.query.trim() === "";

  // A search waiting for its delay is shown as searching, not as the results of the last list.
  const [waiting, setWaiting] = useState(false);
  useEffect(() => void catalog.loadCategories(), [catalog]);
  useEffect(() => {
    if (blank) {
      setWaiting(false);
      void catalog.load();
      return;
    }
    setWaiting(true);
    const timer = setTimeout(() => {
      setWaiting(false);
      void catalog.load();
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
    // The list is asked for again when the view or the search changes.
  }, [catalog, viewKey, state.query, blank]);

  const views: { view: CatalogView; label: string }[] = [
    ...CATALOG_VIEWS.map((v) => ({ view: { kind: v.kind } as CatalogView, label: v.label })),
    ...state.categories.map((c) => ({ view: { kind: "category", id: c.id } as CatalogView, label: c.name })),
  ];
  const loading = state.status === "loading" || waiting;
  const placeholders = (
    <ul className="catalog-grid" data-catalog-state="loading" aria-busy="true">
      {Array.from({ length: PLACEHOLDERS }, (_, i) => <li key={i} className="catalog-card placeholder" />)}
    </ul>
  );

  let body;
  if (state.items.length === 0 && loading) {
    body = placeholders;
  } else if (state.items.length === 0 && state.status === "error") {
    body = (
      <section className="sounds-empty card" data-catalog-state="error">
        <h2>{s.loadFailed}</h2>
        <p>{state.error}</p>
        <div className="row"><button className="btn" onClick={() => void catalog.load()}>{s.tryAgain}</button></div>
      </section>
    );
  } else if (state.items.length === 0 && !state.loaded) {
    body = placeholders;
  } else if (state.items.length === 0) {
    body = (
      <section className="sounds-empty card" data-catalog-state="empty">
        <h2>{s.noneFound}</h2>
        {blank ? <p>{s.nothingHere}</p> : (
          <>
            <p>{s.nothingMatches(state.query.trim())}</p>
            <div className="row"><button className="btn" onClick={() => catalog.setQuery("")}>{s.clearTheSearch}</button></div>
          </>
        )}
      </section>
    );
  } else {
    body = (
      <>
        <ul className="catalog-grid">
          {state.items.map((item) => (
            <CatalogCard key={item.id} item={item} playing={(playing.get("preview:" + item.id) ?? 0) > 0} showRecord={showRecord} />
          ))}
        </ul>
        {state.error !== null && <p className="catalog-error" role="alert">{state.error}</p>}
        {state.nextOffset !== null && (
          <div className="row"><button className="btn" disabled={state.status === "loading-more"} onClick={() => void catalog.loadMore()}>{s.showMore}</button></div>
        )}
      </>
    );
  }

  return (
    <div className="find-sounds">
      <div className="find-controls">
        <div className="find-search">
          <input type="search" placeholder={s.searchFind} aria-label={s.searchFind} maxLength={SEARCH_MAX_CHARS} value={state.query}
            onChange={(e) => catalog.setQuery(e.currentTarget.value)} />
          {state.query !== "" && <button className="icon-button small" aria-label={s.clearSearch} onClick={() => catalog.setQuery("")}>×</button>}
        </div>
        <span className="credit">{s.credit}{" "}
          <a href={SOURCE_HOME} onClick={(e) => { e.preventDefault(); open(SOURCE_HOME); }}>{s.creditLink}</a>
        </span>
      </div>
      <div className="view-tabs" role="tablist" aria-label={s.views}>
        {views.map(({ view, label }) => (
          <button key={view.kind === "category" ? "c:" + view.id : view.kind} role="tab" aria-selected={blank && sameView(view, state.view)}
            onClick={() => catalog.setView(view)}>{label}</button>
        ))}
      </div>
      {!blank && <p className="results-line">{loading ? s.searching : s.resultsFor(state.query.trim())}</p>}
      {body}
      <div className="rights-note" role="note"><strong>{s.checkTitle}</strong> {s.checkText}</div>
    </div>
  );
}
