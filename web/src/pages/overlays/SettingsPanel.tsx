// The item settings panel of the Marketplace and Widgets pages: one control a setting, pictures and
// sounds, where the item goes, how smooth it runs and its addresses. Every change goes through the
// overlay runtime; the panel keeps nothing of its own.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { nativeApi } from "../../native";
import { useObs } from "../../obs/store";
import { currentValue, type Variable } from "../../overlay";
import {
  ANCHORS, chosenStyle, KIND_NAMES, levelOf, loadChoices, overlayRuntime, ROLE_LABELS, stylesOf, WIDGET_KINDS, type Anchor, type LoadedItem, type PerfChoice, type Piece, type Role,
  type WidgetKind,
} from "../../runtime";
import { soundLibrary, soundPlayer } from "../../sounds";
import { panelStrings as p } from "./panelStrings";

const useRuntime = () => {
  const rt = overlayRuntime();
  const [, bump] = useState(0);
  useEffect(() => rt.subscribe(() => bump((n) => n + 1)), [rt]);
  return rt;
};
const messageOf = (e: unknown) => {
  const m = typeof e === "string" ? e : (e as { message?: unknown } | null)?.message;
  return typeof m === "string" && m.trim() !== "" ? m : "Can't reach Halvetrix right now.";
};
// A colour as the hexadecimal field shows it: "#" and six upper-case digits.
export const hexOf = (v: unknown) => (typeof v === "string" && /^#[0-9a-f]{6}/i.test(v) ? v.slice(0, 7).toUpperCase() : "#000000");

type SetValue = (key: string, value: unknown) => void;

function Field({ v, stored, value, set, reset, children }: { v: Variable; stored: boolean; value: unknown; set: SetValue; reset: () => void; children?: ReactNode }) {
  const id = `set-${v.key}`;
  const control = (() => {
    switch (v.type) {
      case "text":
        return <input id={id} type="text" maxLength={v.maxLength ?? 200} value={typeof value === "string" ? value : ""} onChange={(e) => set(v.key, e.target.value)} />;
      case "number":
        return <input id={id} type="number" min={v.min} max={v.max} step={v.step ?? 1} value={typeof value === "number" ? value : ""}
          onChange={(e) => e.target.value.trim() !== "" && Number.isFinite(e.target.valueAsNumber) && set(v.key, e.target.valueAsNumber)} />;
      case "color":
        return (
          <span className="colour-field">
            <input type="color" aria-label={v.label} value={hexOf(value).toLowerCase()} onChange={(e) => set(v.key, e.target.value.toUpperCase())} />
            <input id={id} type="text" maxLength={7} value={hexOf(value)} spellCheck={false}
              onChange={(e) => {
                const t = e.target.value.toUpperCase();
                if (/^#[0-9A-F]{6}$/.test(t)) set(v.key, t);
              }} />
          </span>
        );
      case "toggle":
        return <input id={id} type="checkbox" role="switch" checked={value === true} onChange={(e) => set(v.key, e.target.checked)} />;
      case "select": {
        const options = v.options ?? [];
        if (options.length <= 4)
          return (
            <span className="choice-buttons" role="group" aria-label={v.label}>
              {options.map((o) => <button key={o.value} type="button" className={`btn${value === o.value ? " primary" : ""}`} aria-pressed={value === o.value} onClick={() => set(v.key, o.value)}>{o.label}</button>)}
            </span>
          );
        return <select id={id} value={typeof value === "string" ? value : ""} onChange={(e) => set(v.key, e.target.value)}>{options.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}</select>;
      }
      case "duration": {
        const total = typeof value === "number" ? value : 0;
        const clamp = (n: number) => Math.min(v.max ?? 86400, Math.max(v.min ?? 0, n));
        return (
          <span className="duration-field">
            <input id={id} type="number" min={0} aria-label={p.minutes} value={Math.floor(total / 60)} onChange={(e) => set(v.key, clamp((Number(e.target.value) || 0) * 60 + (total % 60)))} />
            <span>:</span>
            <input type="number" min={0} max={59} aria-label={p.seconds} value={total % 60} onChange={(e) => set(v.key, clamp(Math.floor(total / 60) * 60 + Math.min(59, Math.max(0, Number(e.target.value) || 0))))} />
          </span>
        );
      }
      default:
        return null;
    }
  })();
  return (
    <div className="setting" data-setting={v.key}>
      <label htmlFor={id}>{v.label}</label>
      {control}
      {children}
      {v.hint ? <p className="hint">{v.hint}</p> : null}
      {stored ? <button type="button" className="link-button" onClick={reset}>{p.reset(v.label)}</button> : null}
    </div>
  );
}

function PictureField({ v, file, missing, choose, clear }: { v: Variable; file: string | null; missing: boolean; choose: (f: File) => void; clear: () => void }) {
  return (
    <div className="setting" data-setting={v.key}>
      <span className="label">{v.label}</span>
      <label className="btn">
        {p.choosePicture}
        <input type="file" hidden accept="image/png,image/jpeg,image/gif,image/webp" onChange={(e) => { const f = e.target.files?.[0]; if (f) choose(f); e.target.value = ""; }} />
      </label>
      {file && !missing ? <><span className="picture-name">{p.pictureKept}</span><button type="button" className="link-button" onClick={clear}>{p.removePicture}</button></> : null}
      {missing ? <p className="warn" role="alert">{p.pictureMissing}</p> : null}
      <p className="hint">{p.pictureTypes}</p>
    </div>
  );
}

function SoundField({ v, value, set }: { v: Variable; value: unknown; set: SetValue }) {
  const sounds = soundLibrary().get().sounds;
  const chosen = typeof value === "string" ? sounds.find((s) => s.id === value) ?? null : null;
  const missing = typeof value === "string" && value !== "" && chosen === null;
  const id = `set-${v.key}`;
  return (
    <div className="setting" data-setting={v.key}>
      <label htmlFor={id}>{v.label}</label>
      <select id={id} value={chosen?.id ?? ""} onChange={(e) => set(v.key, e.target.value === "" ? null : e.target.value)}>
        <option value="">{p.noSound}</option>
        {sounds.map((s) => <option key={s.id} value={s.id}>{s.name}</option>)}
      </select>
      <button type="button" className="btn" disabled={chosen === null} onClick={() => chosen && void soundPlayer().playSound(chosen).catch(() => undefined)}>{p.listen(chosen?.name ?? null)}</button>
      {v.on ? <p className="hint">{p.soundOn[v.on]}</p> : null}
      {missing ? <p className="warn" role="alert">{p.soundMissing}</p> : null}
    </div>
  );
}

function PieceSettings({ itemId, piece }: { itemId: string; piece: Piece }) {
  const rt = useRuntime();
  const pr = rt.run(itemId)?.pieces[piece.key];
  const values = pr?.values ?? {};
  const images = pr?.images ?? {};
  const [folder, setFolder] = useState<Set<string> | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const hasImages = piece.doc.vars.some((v) => v.type === "image");
  useEffect(() => {
    if (!hasImages) return;
    void nativeApi.overlayMediaList().then((list) => {
      const files = Array.isArray(list) ? list.map((e) => (typeof e === "string" ? e : (e as { file?: unknown })?.file)).filter((f): f is string => typeof f === "string") : [];
      setFolder(new Set(files));
    }, () => undefined);
  }, [hasImages]);
  const settable = piece.doc.vars.filter((v) => v.type !== "button");
  if (settable.length === 0) return <p className="nothing-to-set">{p.nothingToSet}</p>;
  const set: SetValue = (key, value) => void rt.update(itemId, piece.key, { values: { [key]: value } });
  const reset = (key: string) => void rt.update(itemId, piece.key, { unset: [key] });
  const choose = async (v: Variable, f: File) => {
    try {
      const saved = (await nativeApi.overlayMediaSave(f.name, new Uint8Array(await f.arrayBuffer()))) as { file?: unknown } | null;
      if (typeof saved?.file !== "string") throw new Error("no file");
      const file = saved.file;
      setFolder((old) => new Set([...(old ?? []), file]));
      await rt.setPicture(itemId, piece.key, v.key, file);
      setNote(p.pictureSaved);
    } catch {
      setNote(p.pictureFailed);
    }
  };
  return (
    <div className="settings-list">
      {settable.map((v) =>
        v.type === "image" ? (
          <PictureField key={v.key} v={v} file={images[v.key] ?? null} missing={!!images[v.key] && folder !== null && !folder.has(images[v.key])}
            choose={(f) => void choose(v, f)} clear={() => void rt.setPicture(itemId, piece.key, v.key, null)} />
        ) : v.type === "sound" ? (
          <SoundField key={v.key} v={v} value={values[v.key]} set={set} />
        ) : (
          <Field key={v.key} v={v} stored={Object.hasOwn(values, v.key)} value={currentValue(v, values)} set={set} reset={() => reset(v.key)} />
        ),
      )}
      {note ? <p className="hint" role="status">{note}</p> : null}
    </div>
  );
}

function Placement({ itemId, piece }: { itemId: string; piece: Piece }) {
  const rt = useRuntime();
  const placement = rt.run(itemId)?.pieces[piece.key]?.placement ?? { anchor: "c" as Anchor, scale: 100 };
  const put = (change: Partial<typeof placement>) => void rt.update(itemId, piece.key, { placement: change });
  return (
    <section className="panel-section">
      <h3>{p.whereScene}</h3>
      <div className="anchor-grid" role="radiogroup" aria-label={p.whereScene}>
        {ANCHORS.map((a) => <button key={a} type="button" role="radio" aria-checked={placement.anchor === a} aria-label={p.anchors[a]} className={placement.anchor === a ? "on" : ""} onClick={() => put({ anchor: a })} />)}
      </div>
      <p className="hint">{p.anchorLine(p.anchors[placement.anchor])}</p>
      <label className="size-field">{p.size}
        <input type="range" min={10} max={400} step={5} value={placement.scale} onChange={(e) => put({ scale: Number(e.target.value) })} />
        <span>{placement.scale} %</span>
      </label>
    </section>
  );
}

function Scenes({ item }: { item: LoadedItem }) {
  const rt = useRuntime();
  const obs = useObs().state;
  const status = rt.status(item.id);
  const run = rt.run(item.id);
  const [choosing, setChoosing] = useState(false);
  const theme = item.kind === "theme";
  const roles = [...new Set(item.pieces.map((x) => x.role))] as Role[];
  const [picked, setPicked] = useState<Record<string, string[]>>({});
  const open = () => {
    setPicked(theme ? Object.fromEntries(roles.map((r) => [r, run?.roleScenes[r] ?? []])) : { all: run?.scenes.length ? run.scenes : status.placedIn });
    setChoosing(true);
  };
  const toggle = (role: string, scene: string) => setPicked((old) => {
    const now = old[role] ?? [];
    return { ...old, [role]: now.includes(scene) ? now.filter((x) => x !== scene) : [...now, scene] };
  });
  const known = new Set(obs.scenes);
  return (
    <section className="panel-section">
      <h3>{p.whereObs}</h3>
      <p className="hint">{theme ? p.obsTheme : p.obsSelected}</p>
      {obs.status !== "connected" ? <p className="warn">{p.obsOff}</p> : null}
      {status.placedIn.length > 0 ? <p className="in-scenes">{p.inScenes(status.placedIn)}</p> : null}
      {obs.status === "connected" && !choosing ? <button type="button" className="btn" onClick={open}>{p.moveScenes}</button> : null}
      {choosing ? (
        <div className="scene-chooser">
          {obs.scenes.length === 0 ? <p>{p.noScenes}</p> : null}
          {Object.entries(picked).map(([role, chosen]) => (
            <fieldset key={role}>
              {theme ? <legend>{role === "all" ? p.allParts : ROLE_LABELS[role as Role]}</legend> : null}
              {[...obs.scenes, ...chosen.filter((c) => !known.has(c))].map((scene) => (
                <label key={scene}>
                  <input type="checkbox" checked={chosen.includes(scene)} onChange={() => toggle(role, scene)} /> {scene}
                  {!known.has(scene) ? <span className="warn"> {p.sceneGone}</span> : null}
                </label>
              ))}
            </fieldset>
          ))}
          <button type="button" className="btn primary" onClick={() => { void rt.setScenes(item.id, theme ? picked : picked.all ?? []); setChoosing(false); }}>{p.save}</button>
        </div>
      ) : null}
    </section>
  );
}

// The widget kinds an overlay's layers hold (groups keep their layers in the same flat list).
export const widgetKindsIn = (layers: readonly { type: string }[]): Set<WidgetKind> =>
  new Set(layers.map((l) => l.type).filter((t): t is WidgetKind => (WIDGET_KINDS as readonly string[]).includes(t)));

function WidgetsIn({ item }: { item: LoadedItem }) {
  const rt = useRuntime();
  const kinds = [...widgetKindsIn(item.pieces.filter((x) => x.kind === "overlay").flatMap((x) => x.doc.layers))];
  if (kinds.length === 0) return null;
  const choices = loadChoices(localStorage);
  const picked = rt.run(item.id)?.widgetStyles ?? {};
  return (
    <section className="panel-section">
      <h3>{p.widgetsIn}</h3>
      <div className="settings-list">
        {kinds.map((k) => (
          <div key={k} className="setting">
            <label htmlFor={`style-${k}`}>{KIND_NAMES[k]}</label>
            <select id={`style-${k}`} value={picked[k] ?? (choices.inOverlays ? "mine" : "own")} onChange={(e) => void rt.setWidgetStyle(item.id, k, e.target.value)}>
              <option value="own">{p.ownDesign}</option>
              <option value="mine">{p.yourStyle(chosenStyle(choices, k).name)}</option>
              {stylesOf(k).map((st) => <option key={st.id} value={st.id}>{st.name}</option>)}
            </select>
          </div>
        ))}
      </div>
      <p className="hint">{p.widgetsInNote}</p>
    </section>
  );
}

export const PERF_CHOICES: PerfChoice[] = ["auto", "quality", "balanced", "saver"];

function Performance({ itemId }: { itemId: string }) {
  const rt = useRuntime();
  const choice = rt.run(itemId)?.perf ?? "auto";
  const tier = rt.tier();
  const level = levelOf(choice, tier);
  return (
    <section className="panel-section">
      <h3>{p.performance}</h3>
      <span className="choice-buttons" role="group" aria-label={p.performance}>
        {PERF_CHOICES.map((c) => <button key={c} type="button" className={`btn${choice === c ? " primary" : ""}`} aria-pressed={choice === c} onClick={() => void rt.setPerformance(itemId, c)}>{p.perf[c]}</button>)}
      </span>
      <p className="hint">{p.perfText[level]}</p>
      {choice === "auto" ? <p className="hint auto-chose">{p.autoChose(p.perf[level], p.pcs[tier ?? "mid"])}</p> : null}
    </section>
  );
}

function Addresses({ item }: { item: LoadedItem }) {
  const rt = useRuntime();
  const [addresses, setAddresses] = useState<Record<string, string>>({});
  useEffect(() => {
    let live = true;
    void Promise.all(item.pieces.map(async (x) => [x.key, await rt.address(item.id, x.key).catch(() => null)] as const)).then((all) => {
      if (live) setAddresses(Object.fromEntries(all.filter((a): a is readonly [string, string] => a[1] !== null)));
    });
    return () => {
      live = false;
    };
  }, [item, rt]);
  if (Object.keys(addresses).length === 0) return null;
  return (
    <section className="panel-section">
      <h3>{p.address}</h3>
      {item.pieces.filter((x) => addresses[x.key]).map((x) => (
        <div key={x.key} className="address">
          {item.pieces.length > 1 ? <span className="label">{x.name}</span> : null}
          <input type="text" readOnly value={addresses[x.key]} onFocus={(e) => e.target.select()} aria-label={x.name} />
          <button type="button" className="btn" onClick={() => void nativeApi.openExternal(addresses[x.key]).catch(() => undefined)}>{p.preview}</button>
          <p className="hint">{p.addressNote(x.doc.canvas.width, x.doc.canvas.height)}</p>
        </div>
      ))}
      <p className="hint">{p.addressWhen}</p>
    </section>
  );
}

// The panel of one item; `placement` shows where a widget starts in the scene.
export function SettingsPanel({ itemId, name, onDone, children }: { itemId: string; name: string; onDone: () => void; children?: ReactNode }) {
  const rt = useRuntime();
  const [state, setState] = useState<{ item: LoadedItem | null; error: string | null }>({ item: null, error: null });
  const box = useRef<HTMLElement>(null);
  // Opened from a card far down the list, the panel comes into view.
  useEffect(() => {
    box.current?.scrollIntoView?.({ block: "start" });
  }, [itemId]);
  useEffect(() => {
    let live = true;
    setState({ item: null, error: null });
    rt.open(itemId).then((item) => live && setState({ item, error: null }), (e) => live && setState({ item: null, error: messageOf(e) }));
    return () => {
      live = false;
    };
  }, [itemId, rt]);
  const item = state.item;
  const running = rt.run(itemId)?.running === true;
  return (
    <section ref={box} className="settings-panel card" aria-label={p.title(name)} data-panel={itemId}>
      <h2>{p.title(name)}</h2>
      {state.error !== null ? (
        <div className="panel-error" role="alert"><h3>{p.cantOpen}</h3><p>{state.error}</p></div>
      ) : item === null ? (
        <p className="loading-line" role="status">{p.loading}</p>
      ) : (
        <>
          <p className="how">{running ? p.howRunning : item.kind === "theme" ? p.howTheme : p.how}</p>
          {item.pieces.map((piece) => (
            <section key={piece.key} className="panel-section">
              {item.pieces.length > 1 ? <h3>{piece.name}</h3> : null}
              <PieceSettings itemId={itemId} piece={piece} />
            </section>
          ))}
          {children}
          {item.kind === "widget" ? <Placement itemId={itemId} piece={item.pieces[0]} /> : null}
          <Scenes item={item} />
          <Performance itemId={itemId} />
          {item.kind !== "widget" ? <WidgetsIn item={item} /> : null}
          <Addresses item={item} />
        </>
      )}
      <footer className="panel-footer">
        <p className="hint">{p.footer}</p>
        <button type="button" className="btn primary" onClick={onDone}>{p.done}</button>
      </footer>
    </section>
  );
}
