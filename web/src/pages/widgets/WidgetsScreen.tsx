// The Widgets page: the built-in widgets by group, each drawn in a style the streamer picks from
// the gallery, with a preview on sample data, the settings panel, Use and Stop, and "Send test".
import { useEffect, useRef, useState } from "react";
import { buildRenderData, OverlayRenderer } from "../../overlay";
import {
  addTestLine, chosenStyle, loadChoices, LOOKS, onChoicesChange, PICTURE_ITEM, PICTURE_KEY, pictureLook, saveChoices, stylesOf,
  type Look, type PictureLook, type WidgetKind, type WidgetStyle,
} from "../../runtime";
import { getApp } from "../../shell/appStore";
import { navigate } from "../../shell/location";
import { pushFeedEvents } from "../../shell/eventFeed";
import { nativeApi } from "../../native";
import { setTestAlertSent } from "../../shell/onboarding";
import { showToast } from "../../shell/toasts";
import { useRuntimeChanges } from "../overlays/OverlaysScreen";
import { SettingsPanel } from "../overlays/SettingsPanel";
import { PAGE_KINDS, strings as s, type PageKind } from "./strings";
import { labelEvent, minimumAmount, TEST_EVENT_TYPES, TEST_MESSAGE_MAX, testChatLine, testEvent, type TestEventType, type TestRole } from "./widgetTests";
import "../overlays/overlays.css";

// The widget the address names with `w`, else the alert box.
export function kindOfQuery(search: string): PageKind {
  const w = new URLSearchParams(search).get("w");
  return PAGE_KINDS.includes(w as PageKind) ? (w as PageKind) : "alert";
}
const itemIdOf = (k: PageKind) => (k === "picture" ? PICTURE_ITEM : `local:${k}`);

function useChoices() {
  const [choices, set] = useState(() => loadChoices(localStorage));
  useEffect(() => onChoicesChange(() => set(loadChoices(localStorage))), []);
  return choices;
}

function Preview({ style, scale }: { style: WidgetStyle; scale: number }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const r = new OverlayRenderer(el, { drawParticles: false });
    try {
      r.render({
        doc: style.doc, times: { timeMs: null, clockMs: 0 }, data: buildRenderData({ vars: style.doc.vars, values: {} }),
        quality: { effects: "lite", particles: 0, still: true },
      });
    } catch {
      // a style that can't be drawn here shows an empty box
    }
    const { width, height } = style.doc.canvas;
    const k = Math.min(1, scale / Math.max(width, height));
    r.stage.style.transform = `scale(${k})`;
    el.style.width = `${Math.round(width * k)}px`;
    el.style.height = `${Math.round(height * k)}px`;
    return () => r.destroy();
  }, [style, scale]);
  return <div className="style-preview" ref={host} aria-hidden="true" />;
}

function Gallery({ kind }: { kind: WidgetKind }) {
  const choices = useChoices();
  const [look, setLook] = useState<Look | "" | "starred">("");
  const [compact, setCompact] = useState(false);
  const all = stylesOf(kind);
  const chosen = chosenStyle(choices, kind);
  const looks = [...new Set(all.map((x) => x.look))];
  const shown = all.filter((x) => look === "" || (look === "starred" ? choices.favourites.includes(x.id) : x.look === look));
  const rt = useRuntimeChanges();
  // The running widget is loaded again in the style picked.
  const pick = (id: string) => {
    saveChoices(localStorage, { ...choices, styles: { ...choices.styles, [kind]: id } });
    if (rt.run(`local:${kind}`)?.running) void rt.refresh(`local:${kind}`);
  };
  const star = (id: string) => saveChoices(localStorage, { ...choices, favourites: choices.favourites.includes(id) ? choices.favourites.filter((f) => f !== id) : [...choices.favourites, id] });
  return (
    <section className="card" data-gallery={kind}>
      <h2>{s.styles}</h2>
      <div className="market-filters">
        <span className="chips" role="group" aria-label={s.styles}>
          <button type="button" className={`chip${look === "" ? " on" : ""}`} aria-pressed={look === ""} onClick={() => setLook("")}>{s.allLooks}</button>
          {looks.map((l) => <button key={l} type="button" className={`chip${look === l ? " on" : ""}`} aria-pressed={look === l} onClick={() => setLook(l)}>{LOOKS[l]}</button>)}
          <button type="button" className={`chip${look === "starred" ? " on" : ""}`} aria-pressed={look === "starred"} onClick={() => setLook("starred")}>{s.starred}</button>
        </span>
        <select aria-label={s.large} value={compact ? "compact" : "large"} onChange={(e) => setCompact(e.target.value === "compact")}>
          <option value="large">{s.large}</option>
          <option value="compact">{s.compact}</option>
        </select>
      </div>
      {shown.length === 0 ? <p className="hint">{s.noStarred} {s.starHint}</p> : null}
      <ul className={`style-gallery${compact ? " compact" : ""}`}>
        {shown.map((x) => (
          <li key={x.id}>
            <div className={`style-tile${x.id === chosen.id ? " on" : ""}`} data-style={x.id}>
              <button type="button" className="link-button" aria-pressed={x.id === chosen.id} onClick={() => pick(x.id)}>
                <Preview style={x} scale={compact ? 110 : 170} />
              </button>
              <span className="style-tile-row">
                <span>{x.name}</span>
                <button type="button" className="star" title={s.starHint} aria-label={choices.favourites.includes(x.id) ? s.unstar(x.name) : s.star(x.name)} onClick={() => star(x.id)}>
                  {choices.favourites.includes(x.id) ? "★" : "☆"}
                </button>
              </span>
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}

function SendTest({ kind, style }: { kind: WidgetKind; style: WidgetStyle }) {
  const rt = useRuntimeChanges();
  const [text, setText] = useState("");
  const [role, setRole] = useState<TestRole>("viewer");
  const [type, setType] = useState<TestEventType>("superchat");
  const sent = (what: string) => showToast({ kind: "success", title: s.sent(what), text: s.watch });
  if (kind === "chat")
    return (
      <section className="card send-test" data-test="chat">
        <h2>{s.sendTest}</h2>
        <textarea aria-label={s.testMessage} placeholder={s.testPlaceholder} maxLength={TEST_MESSAGE_MAX} value={text} onChange={(e) => setText(e.target.value)} />
        <span className="choice-buttons" role="group">
          {(["viewer", "member", "moderator"] as const).map((r) => <button key={r} type="button" className={`btn${role === r ? " primary" : ""}`} aria-pressed={role === r} onClick={() => setRole(r)}>{s.as[r]}</button>)}
        </span>
        <button type="button" className="btn primary" disabled={text.trim() === ""} onClick={() => { addTestLine(testChatLine(text.trim(), role, Date.now())); setText(""); sent(s.testMessage); }}>{s.send}</button>
      </section>
    );
  const values = rt.run(`local:${kind}`)?.pieces[`local:${kind}`]?.values ?? {};
  const types: readonly TestEventType[] = kind === "label" ? [labelEvent(values)] : TEST_EVENT_TYPES;
  return (
    <section className="card send-test" data-test={kind}>
      <h2>{s.sendTest}</h2>
      {types.length > 1 ? (
        <select aria-label={s.testEvent} value={type} onChange={(e) => setType(e.target.value as TestEventType)}>
          {types.map((t) => <option key={t} value={t}>{s.testOf[t]}</option>)}
        </select>
      ) : null}
      <button type="button" className="btn primary" onClick={() => {
        const t = types.length > 1 ? type : types[0];
        pushFeedEvents([testEvent(t, kind === "alert" ? minimumAmount(style.doc, values) : 0, Date.now())]);
        // Home's checklist counts its "Send a test alert" step done.
        if (kind === "alert") setTestAlertSent(localStorage, true);
        sent(s.testOf[t]);
      }}>{s.send}</button>
    </section>
  );
}

function PictureLookFields() {
  const rt = useRuntimeChanges();
  const [look, setLook] = useState<PictureLook>(() => pictureLook(localStorage));
  const save = (next: PictureLook) => {
    setLook(next);
    try {
      localStorage.setItem(PICTURE_KEY, JSON.stringify({ state: next, version: 1 }));
    } catch {
      // kept for this page only
    }
    // A running picture widget is loaded again in its new size.
    if (rt.run(PICTURE_ITEM)?.running) void rt.refresh(PICTURE_ITEM);
  };
  const px = (v: string, lo: number, hi: number, d: number) => (Number.isFinite(Number(v)) && v.trim() !== "" ? Math.min(hi, Math.max(lo, Math.round(Number(v)))) : d);
  return (
    <section className="panel-section settings-list">
      <div className="setting"><label htmlFor="pic-w">{s.width}</label><input id="pic-w" type="number" min={32} max={4096} value={look.width} onChange={(e) => save({ ...look, width: px(e.target.value, 32, 4096, look.width) })} /></div>
      <div className="setting"><label htmlFor="pic-h">{s.height}</label><input id="pic-h" type="number" min={32} max={4096} value={look.height} onChange={(e) => save({ ...look, height: px(e.target.value, 32, 4096, look.height) })} /></div>
      <div className="setting"><span className="label">{s.fit}</span>
        <span className="choice-buttons" role="group" aria-label={s.fit}>
          {(["contain", "cover", "fill"] as const).map((f) => <button key={f} type="button" className={`btn${look.fit === f ? " primary" : ""}`} aria-pressed={look.fit === f} onClick={() => save({ ...look, fit: f })}>{s.fits[f]}</button>)}
        </span>
      </div>
      <div className="setting"><label htmlFor="pic-r">{s.corners}</label>
        <input id="pic-r" type="range" min={0} max={Math.floor(Math.max(look.width, look.height) / 2)} step={2} value={look.radius} onChange={(e) => save({ ...look, radius: Number(e.target.value) })} />
        <span>{s.pixels(look.radius)}</span>
      </div>
    </section>
  );
}

export function WidgetsScreen() {
  const rt = useRuntimeChanges();
  const choices = useChoices();
  const [kind, setKind] = useState<PageKind>(() => kindOfQuery(location.search));
  const [settings, setSettings] = useState(false);
  const select = (k: PageKind) => {
    setKind(k);
    setSettings(false);
    navigate(`/widgets/?w=${k}`, true);
  };
  const id = itemIdOf(kind);
  const running = rt.run(id)?.running === true;
  const phase = rt.status(id).phase;
  const status = rt.statusText(id);
  const style = kind === "picture" ? null : chosenStyle(choices, kind);
  const [label, about] = s.kinds[kind];
  const openEditor = () => {
    const origin = getApp().info?.siteOrigin;
    if (origin && style) void nativeApi.openExternal(`${origin.replace(/\/$/, "")}/editor/new?style=${encodeURIComponent(style.id)}`).catch(() => undefined);
  };
  return (
    <div className="widgets-page" data-screen="widgets">
      <header className="page-head" data-tour="page">
        <h1>{s.title}</h1>
        <p className="lead">{s.lead}</p>
        <label className="switch-line">
          <input type="checkbox" role="switch" checked={choices.inOverlays} onChange={(e) => saveChoices(localStorage, { ...choices, inOverlays: e.target.checked })} /> {s.inOverlays}
        </label>
      </header>
      <div className="widgets-layout">
        <nav className="widget-kinds card" data-tour="widgets-list" aria-label={s.title}>
          {s.groups.map((g) => (
            <div key={g.title}>
              <h3>{g.title}</h3>
              <ul>
                {g.kinds.map((k) => (
                  <li key={k}>
                    <button type="button" className={k === kind ? "on" : ""} aria-current={k === kind ? "page" : undefined} data-kind={k} onClick={() => select(k)}>
                      <span>{s.kinds[k][0]}</span>
                      {rt.run(itemIdOf(k))?.running ? <span className="running-dot" title={s.running} aria-label={s.running} /> : null}
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </nav>
        <div className="widget-detail" data-tour="widgets-detail" data-widget={kind}>
          <section className="card">
            <h2>{label}</h2>
            <p className="hint">{about}</p>
            {status ? <p className="market-status" role="status">{status}</p> : null}
            <div className="market-actions">
              {running ? <button type="button" className="btn" disabled={phase === "stopping"} onClick={() => void rt.stop(id)}>{s.stop}</button>
                : <button type="button" className="btn primary" disabled={phase === "starting"} onClick={() => void rt.use(id)}>{s.use}</button>}
              <button type="button" className="btn" onClick={() => setSettings(!settings)}>{s.settings}</button>
              {style ? <button type="button" className="btn" onClick={openEditor}>{s.customize}</button> : null}
            </div>
            {style ? (
              <div className="widget-preview">
                <Preview style={style} scale={320} />
                <p className="hint">{s.sampleLine}</p>
              </div>
            ) : null}
          </section>
          {kind === "picture" ? <PictureLookFields /> : null}
          {settings ? <SettingsPanel key={id} itemId={id} name={label} onDone={() => setSettings(false)} /> : null}
          {running && (kind === "chat" || kind === "alert" || kind === "eventlist" || kind === "label") && style ? <SendTest kind={kind} style={style} /> : null}
          {kind !== "picture" ? <Gallery kind={kind} /> : null}
        </div>
      </div>
    </div>
  );
}
