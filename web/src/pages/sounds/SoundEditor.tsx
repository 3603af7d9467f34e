// The editor of one sound beside the list: name, trim, playback, category and tags, where it is
// used, its file, replacing and deleting it. Every change is saved through the library's `edit`.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { nativeApi } from "../../native";
import { byteSize } from "../../shell/format";
import { showToast } from "../../shell/toasts";
import { soundLibrary, soundPlayer } from "../../sounds";
import { soundColor } from "../../sounds/names";
import { CATEGORIES, type SoundCategory, type SoundRecord } from "../../sounds/records";
import { useFilePicker, Waveform } from "./parts";
import { CATEGORY_LABELS, strings as s } from "./strings";
import { ARROW_STEP, SHIFT_ARROW_STEP, TRIM_GAP, endAt, minutesSeconds, minutesTenths, shownEnd, startAt } from "./trim";

const MAX_NAME = 60;
const MAX_TAGS = 6;
const MAX_TAG = 20;

type Props = { record: SoundRecord; playing: boolean; close: () => void; askDelete: () => void };

function NameField({ record }: { record: SoundRecord }) {
  const [draft, setDraft] = useState(record.name);
  const dropped = useRef(false);
  useEffect(() => setDraft(record.name), [record.name]);
  return (
    <input className="editor-name" aria-label={s.nameLabel} value={draft} maxLength={MAX_NAME}
      onChange={(e) => setDraft(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
        if (e.key === "Escape") {
          dropped.current = true;
          setDraft(record.name);
          e.currentTarget.blur();
        }
      }}
      onBlur={(e) => {
        const name = e.currentTarget.value.trim();
        if (!dropped.current && name !== "" && name !== record.name) soundLibrary().edit(record.id, { name });
        else setDraft(record.name);
        dropped.current = false;
      }} />
  );
}

// A number field saved when its value is a number inside its range, and put back in range when
// the field is left.
function SecondsField({ label, value, min, max, save }: { label: string; value: number; min: number; max: number; save: (v: number) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const shown = draft ?? String(Math.round(value * 100) / 100);
  return (
    <label className="field">
      <span>{label}</span>
      <input type="number" step={0.1} min={min} max={max} value={shown}
        onChange={(e) => {
          setDraft(e.currentTarget.value);
          const v = e.currentTarget.valueAsNumber;
          if (Number.isFinite(v) && v >= min && v <= max) save(v);
        }}
        onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
        onBlur={(e) => {
          const v = e.currentTarget.valueAsNumber;
          if (Number.isFinite(v)) save(v);
          setDraft(null);
        }} />
    </label>
  );
}

function Trim({ record, playing }: { record: SoundRecord; playing: boolean }) {
  const wave = useRef<HTMLDivElement>(null);
  const d = record.durationSec;
  const end = shownEnd(record);
  const edit = (changes: Partial<SoundRecord>) => soundLibrary().edit(record.id, changes);
  const moveStart = (at: number) => edit({ startSec: startAt(record, at) });
  const moveEnd = (at: number) => edit({ endSec: endAt(record, at) });
  const timeAt = (clientX: number) => {
    const r = wave.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return 0;
    return Math.min(1, Math.max(0, (clientX - r.left) / r.width)) * d;
  };
  const drag = (move: (at: number) => void) => ({
    onPointerDown: (e: PointerEvent<HTMLDivElement>) => {
      e.currentTarget.setPointerCapture(e.pointerId);
      e.currentTarget.focus();
    },
    onPointerMove: (e: PointerEvent<HTMLDivElement>) => {
      if (e.currentTarget.hasPointerCapture(e.pointerId)) move(timeAt(e.clientX));
    },
  });
  const keys = (now: number, move: (at: number) => void) => (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    const step = e.shiftKey ? SHIFT_ARROW_STEP : ARROW_STEP;
    move(now + (e.key === "ArrowLeft" ? -step : step));
  };
  const pct = (t: number) => `${d > 0 ? (t / d) * 100 : 0}%`;
  return (
    <section className="editor-section">
      <h3>{s.trim}</h3>
      <div className="trim-wave" ref={wave} style={{ ["--from" as string]: pct(record.startSec), ["--to" as string]: pct(end) }}>
        <Waveform peaks={record.peaks} className="dim" />
        <div className="trim-bright"><Waveform peaks={record.peaks} /></div>
        <div className="trim-handle start" role="slider" tabIndex={0} aria-label={s.trimStart} aria-valuemin={0}
          aria-valuemax={Math.max(0, end - TRIM_GAP)} aria-valuenow={record.startSec} aria-valuetext={minutesTenths(record.startSec)}
          style={{ left: pct(record.startSec) }} {...drag(moveStart)} onKeyDown={keys(record.startSec, moveStart)} />
        <div className="trim-handle end" role="slider" tabIndex={0} aria-label={s.trimEnd} aria-valuemin={Math.min(d, record.startSec + TRIM_GAP)}
          aria-valuemax={d} aria-valuenow={end} aria-valuetext={minutesTenths(end)}
          style={{ left: pct(end) }} {...drag(moveEnd)} onKeyDown={keys(end, moveEnd)} />
      </div>
      <div className="trim-times"><span>0:00</span><span>{minutesSeconds(d)}</span></div>
      <div className="trim-row">
        <button className="btn small" aria-pressed={playing}
          onClick={() => (playing ? soundPlayer().stopSound(record.id) : void soundPlayer().toggleSound(record, { preview: true }))}>
          {playing ? `■ ${s.previewStop}` : `▶ ${s.previewPlay}`}
        </button>
        <SecondsField label={s.startField} value={record.startSec} min={0} max={Math.max(0, end - TRIM_GAP)} save={moveStart} />
        <SecondsField label={s.endField} value={end} min={Math.min(d, record.startSec + TRIM_GAP)} max={d} save={moveEnd} />
      </div>
      <p className="hint trim-line">{s.playsLine(minutesTenths(record.startSec), minutesTenths(end))}</p>
    </section>
  );
}

function Slider({ label, value, max, step, unit, save }: { label: string; value: number; max: number; step: number; unit: (n: number) => string; save: (v: number) => void }) {
  return (
    <label className="slider">
      <span>{label}</span>
      <input type="range" min={0} max={max} step={step} value={value} onChange={(e) => save(e.currentTarget.valueAsNumber)} />
      <output>{unit(value)}</output>
    </label>
  );
}

function Tags({ record }: { record: SoundRecord }) {
  const [draft, setDraft] = useState("");
  // Tags typed or pasted with commas between them; the library drops repeats and keeps six.
  const add = (text: string) => {
    const tags = text.split(",").map((t) => t.trim().toLowerCase().slice(0, MAX_TAG)).filter((t) => t !== "" && !record.tags.includes(t));
    setDraft("");
    if (tags.length > 0) soundLibrary().edit(record.id, { tags: [...record.tags, ...tags] });
  };
  return (
    <div className="field">
      <span>{s.tags}</span>
      <div className="tags">
        {record.tags.map((t) => (
          <span className="tag" key={t}>{t}
            <button className="tag-remove" aria-label={`Remove ${t}`} onClick={() => soundLibrary().edit(record.id, { tags: record.tags.filter((x) => x !== t) })}>×</button>
          </span>
        ))}
        {record.tags.length < MAX_TAGS && (
          <input aria-label={s.tags} placeholder={s.tagsHint} value={draft}
            onChange={(e) => {
              const text = e.currentTarget.value;
              const comma = text.lastIndexOf(",");
              if (comma < 0) return setDraft(text.slice(0, MAX_TAG));
              add(text.slice(0, comma));
              setDraft(text.slice(comma + 1).trimStart().slice(0, MAX_TAG));
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                add(draft);
              }
            }}
            onBlur={() => add(draft)} />
        )}
      </div>
    </div>
  );
}

export function SoundEditor({ record, playing, close, askDelete }: Props) {
  const edit = (changes: Partial<SoundRecord>) => soundLibrary().edit(record.id, changes);
  const replace = async (files: File[]) => {
    if (files.length === 0) return;
    const failed = await soundLibrary().replaceSoundAudio(record.id, files[0]);
    if (failed !== null) showToast({ kind: "error", text: failed });
    else showToast({ kind: "success", text: s.replaced(record.name) });
  };
  const [pickerInput, pick] = useFilePicker(false, (f) => void replace(f));
  return (
    <aside className="sound-editor card" aria-label={s.editorLabel} data-editor={record.id}>
      <header className="editor-head">
        <span className="dot" style={{ background: soundColor(record.id) }} />
        <NameField record={record} />
        <button className={`star${record.favorite ? " on" : ""}`} aria-pressed={record.favorite}
          aria-label={record.favorite ? s.unfavorite : s.favorite} onClick={() => edit({ favorite: !record.favorite })}>{record.favorite ? "★" : "☆"}</button>
        <button className="icon-button" aria-label={s.closeEditor} title={s.closeEditor} onClick={close}>×</button>
      </header>
      <Trim record={record} playing={playing} />
      <section className="editor-section">
        <h3>{s.playback}</h3>
        <Slider label={s.volume} value={record.volume} max={100} step={1} unit={s.percent} save={(volume) => edit({ volume })} />
        <Slider label={s.fadeIn} value={record.fadeInMs} max={2000} step={50} unit={s.ms} save={(fadeInMs) => edit({ fadeInMs })} />
        <Slider label={s.fadeOut} value={record.fadeOutMs} max={2000} step={50} unit={s.ms} save={(fadeOutMs) => edit({ fadeOutMs })} />
        <label className="switch">
          <input type="checkbox" role="switch" checked={record.loop} onChange={(e) => edit({ loop: e.currentTarget.checked })} />
          <span>{s.loop}</span>
        </label>
      </section>
      <section className="editor-section">
        <h3>{s.organise}</h3>
        <label className="field">
          <span>{s.category}</span>
          <select value={record.category} onChange={(e) => edit({ category: e.currentTarget.value as SoundCategory })}>
            {CATEGORIES.map((c) => <option key={c} value={c}>{CATEGORY_LABELS[c]}</option>)}
          </select>
        </label>
        <Tags record={record} />
      </section>
      <section className="editor-section">
        <h3>{s.usedIn(0)}</h3>
        <p className="hint">{s.usedNowhere}</p>
      </section>
      <section className="editor-section">
        <h3>{s.file}</h3>
        <p className="file-line"><span className="file-name">{record.file}</span> · {byteSize(record.bytes)} · {s.inFolder}</p>
        {record.source === "download" && record.origin !== null && (
          <p className="hint">{s.fromSource}{" "}
            <a href={record.origin.url} onClick={(e) => { e.preventDefault(); void nativeApi.openExternal(record.origin!.url).catch(() => undefined); }}>{s.itsPage}</a>
          </p>
        )}
      </section>
      <footer className="editor-foot">
        {pickerInput}
        <button className="btn small" onClick={pick}>{s.replace}</button>
        <button className="btn small danger" onClick={askDelete}>{s.delete}</button>
      </footer>
    </aside>
  );
}
