// The "My sounds" tab: the soundboard (grid) or library (list) of the records, with search,
// filters and sort, the "Add sound" tile and the drop zone with the last upload's errors.
import { memo, useState, type DragEvent } from "react";
import { soundLibrary, soundPlayer } from "../../sounds";
import { filterSounds, sortSounds } from "../../sounds/library";
import { soundColor } from "../../sounds/names";
import type { LibraryState, SoundRecord } from "../../sounds/records";
import { openSoundsFolder, Waveform } from "./parts";
import { CATEGORY_LABELS, FILTERS, SORTS, strings as s } from "./strings";
import { minutesSeconds } from "./trim";

export type LibraryView = "grid" | "list";
export type MyState = { view: LibraryView; filter: string; sort: string; search: string };

type Props = {
  lib: LibraryState;
  my: MyState;
  setMy: (patch: Partial<MyState>) => void;
  playing: ReadonlyMap<string, number>;
  selected: string | null;
  select: (id: string | null) => void;
  askDelete: (id: string) => void;
  pick: () => void;
  drop: (files: File[]) => void;
  findSounds: () => void;
  errors: string[];
  dismissErrors: () => void;
};

// A card keeps the record it was drawn with (see `sameItem`); what it does uses the library's own.
const latest = (r: SoundRecord) => soundLibrary().get().sounds.find((x) => x.id === r.id) ?? null;
const toggle = (r: SoundRecord) => {
  const now = latest(r);
  if (now !== null) void soundPlayer().toggleSound(now);
};
const star = (r: SoundRecord) => {
  const now = latest(r);
  if (now !== null) soundLibrary().edit(now.id, { favorite: !now.favorite });
};

function PlayButton({ record, on }: { record: SoundRecord; on: boolean }) {
  return (
    <button className={`play${on ? " on" : ""}`} aria-label={on ? s.stop(record.name) : s.play(record.name)}
      onClick={(e) => { e.stopPropagation(); toggle(record); }}>{on ? "■" : "▶"}</button>
  );
}

function Star({ record }: { record: SoundRecord }) {
  return (
    <button className={`star${record.favorite ? " on" : ""}`} aria-pressed={record.favorite} aria-label={record.favorite ? s.unfavorite : s.favorite}
      onClick={(e) => { e.stopPropagation(); star(record); }}>{record.favorite ? "★" : "☆"}</button>
  );
}

function CardMenu({ record, open, setOpen, select, askDelete }: { record: SoundRecord; open: boolean; setOpen: (id: string | null) => void; select: (id: string) => void; askDelete: (id: string) => void }) {
  const run = (fn: () => void) => (e: { stopPropagation(): void }) => { e.stopPropagation(); setOpen(null); fn(); };
  return (
    <div className="card-menu">
      <button className="icon-button small" aria-haspopup="menu" aria-expanded={open} aria-label={s.menu(record.name)}
        onClick={(e) => { e.stopPropagation(); setOpen(open ? null : record.id); }}>⋯</button>
      {open && (
        <div className="menu" role="menu">
          <button role="menuitem" onClick={run(() => select(record.id))}>{s.edit}</button>
          <button role="menuitem" onClick={run(() => star(record))}>{record.favorite ? s.unfavorite : s.favorite}</button>
          <button role="menuitem" className="danger" onClick={run(() => askDelete(record.id))}>{s.delete}</button>
        </div>
      )}
    </div>
  );
}

// What a card or row shows of a record. The library makes new records on every change (a master
// volume step too), so a card is drawn again only when one of these differs: 500 of them stay smooth.
const sameShown = (a: SoundRecord, b: SoundRecord) =>
  a.id === b.id && a.name === b.name && a.favorite === b.favorite && a.durationSec === b.durationSec && a.plays === b.plays &&
  a.category === b.category && a.source === b.source && a.peaks.length === b.peaks.length && a.peaks.every((x, i) => x === b.peaks[i]);

type ItemProps = { record: SoundRecord; on: boolean; selected: boolean; menuOpen: boolean; setMenu: (id: string | null) => void; select: (id: string | null) => void; askDelete: (id: string) => void };
// The callbacks only set the page's state, so a new function for the same one draws nothing new.
const sameItem = (a: ItemProps, b: ItemProps) => a.on === b.on && a.selected === b.selected && a.menuOpen === b.menuOpen && sameShown(a.record, b.record);

const SoundCard = memo(function SoundCard({ record: r, on, selected, menuOpen, setMenu, select, askDelete }: ItemProps) {
  return (
    <li className={`sound-card${selected ? " selected" : ""}${on ? " playing" : ""}`} data-sound={r.id}
      style={{ ["--sound" as string]: soundColor(r.id) }} onClick={() => select(selected ? null : r.id)}>
      <div className="sound-card-top">
        <PlayButton record={r} on={on} />
        <Star record={r} />
        <CardMenu record={r} open={menuOpen} setOpen={setMenu} select={select} askDelete={askDelete} />
      </div>
      <Waveform peaks={r.peaks} />
      <div className="sound-name" title={r.name}>{r.name}</div>
      <div className="sound-meta"><span>{minutesSeconds(r.durationSec)}</span><span>{s.plays(r.plays)}</span></div>
    </li>
  );
}, sameItem);

const SoundRow = memo(function SoundRow({ record: r, on, selected, select }: ItemProps) {
  return (
    <li className={`sound-row${selected ? " selected" : ""}`} data-sound={r.id} style={{ ["--sound" as string]: soundColor(r.id) }}>
      <PlayButton record={r} on={on} />
      <button className="sound-row-name" onClick={() => select(r.id)}>
        <span className="sound-name">{r.name}</span>
        <span className="hint">{r.source === "download" ? s.downloaded : s.uploaded}</span>
      </button>
      <Waveform peaks={r.peaks} />
      <span className="hint">{CATEGORY_LABELS[r.category]}</span>
      <span className="hint">{minutesSeconds(r.durationSec)}</span>
      <span className="hint">{s.plays(r.plays)}</span>
      <Star record={r} />
    </li>
  );
}, sameItem);

export function MySounds(p: Props) {
  const [menu, setMenu] = useState<string | null>(null);
  const [over, setOver] = useState(false);
  const { my } = p;
  const shown = sortSounds(filterSounds(p.lib.sounds, my.filter, my.search), my.sort, p.lib.lastUsed);
  const narrowed = my.filter !== "all" || my.search.trim() !== "";
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setOver(false);
    p.drop([...(e.dataTransfer?.files ?? [])]);
  };

  const item = (r: SoundRecord): ItemProps => ({
    record: r, on: (p.playing.get(r.id) ?? 0) > 0, selected: p.selected === r.id, menuOpen: menu === r.id, setMenu, select: p.select, askDelete: p.askDelete,
  });

  let body;
  if (p.lib.sounds.length === 0) {
    body = (
      <section className="sounds-empty card">
        <h2>{s.emptyTitle}</h2>
        <p>{s.emptyText}</p>
        <div className="row">
          <button className="btn primary" onClick={p.findSounds}>{s.emptyFind}</button>
          <button className="btn" onClick={p.pick}>{s.emptyUpload}</button>
        </div>
      </section>
    );
  } else if (shown.length === 0) {
    body = (
      <section className="sounds-empty card">
        <h2>{s.noMatchTitle}</h2>
        <p>{s.noMatchText}</p>
        <div className="row"><button className="btn" onClick={() => p.setMy({ search: "", filter: "all" })}>{s.clearFilters}</button></div>
      </section>
    );
  } else {
    body = (
      <>
        <h2 className="sounds-heading">{s.heading(shown.length)}</h2>
        {my.view === "grid" ? (
          <ul className="sound-grid">
            {shown.map((r) => <SoundCard key={r.id} {...item(r)} />)}
            {!narrowed && (
              <li className="sound-card add-tile">
                <button onClick={p.pick}><span className="plus">+</span><strong>{s.addTile}</strong><span>{s.addTileMore}</span></button>
              </li>
            )}
          </ul>
        ) : (
          <ul className="sound-list">
            {shown.map((r) => <SoundRow key={r.id} {...item(r)} />)}
          </ul>
        )}
      </>
    );
  }

  return (
    <div className="my-sounds" onClick={() => menu !== null && setMenu(null)}>
      {p.lib.sounds.length > 0 && (
        <div className="sounds-controls">
          <div className="segmented" role="group" aria-label={s.viewLabel}>
            {(["grid", "list"] as const).map((v) => (
              <button key={v} aria-pressed={my.view === v} onClick={() => p.setMy({ view: v })}>{v === "grid" ? s.viewGrid : s.viewList}</button>
            ))}
          </div>
          <input className="sounds-search" type="search" placeholder={s.searchMine} aria-label={s.searchMine} value={my.search}
            onChange={(e) => p.setMy({ search: e.currentTarget.value })} />
          <label className="sort">
            <span>{s.sortLabel}</span>
            <select value={my.sort} onChange={(e) => p.setMy({ sort: e.currentTarget.value })}>
              {SORTS.map(([id, label]) => <option key={id} value={id}>{label}</option>)}
            </select>
          </label>
          <div className="filter-tabs" role="tablist" aria-label={s.filtersLabel}>
            {FILTERS.map(([id, label]) => (
              <button key={id} role="tab" aria-selected={my.filter === id} onClick={() => p.setMy({ filter: id })}>{label}</button>
            ))}
          </div>
        </div>
      )}
      {body}
      <section className="upload-section">
        <h2>{s.uploadHeading}</h2>
        <div className={`drop-zone${over ? " over" : ""}`} data-drop-zone
          onDragOver={(e) => { e.preventDefault(); setOver(true); }} onDragLeave={() => setOver(false)} onDrop={onDrop}>
          <p>{s.dropLead}<button className="link" onClick={p.pick}>{s.browse}</button></p>
          <p className="hint">{s.dropTypes}</p>
          <p className="hint">{s.dropKept} <button className="link" onClick={() => void openSoundsFolder()}>{s.openTheFolder}</button>{s.openTheFolderMore}</p>
        </div>
        <div className="rights-note" role="note"><strong>{s.rightsTitle}</strong> {s.rightsText}</div>
        {p.errors.length > 0 && (
          <div className="alert upload-errors" role="alert">
            <ul>{p.errors.map((e, i) => <li key={i}>{e}</li>)}</ul>
            <button className="btn small" onClick={p.dismissErrors}>{s.dismiss}</button>
          </div>
        )}
      </section>
    </div>
  );
}

