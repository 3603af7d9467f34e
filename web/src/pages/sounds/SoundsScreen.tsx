// The Sounds page ("/sounds/"): the header with the master volume and the output, the tabs "My
// sounds" (soundboard, library and the editor of one sound) and "Find sounds" (the catalogue).
// The page holds only what is on screen; the library, player and catalogue keep the rest.
import { useEffect, useRef, useState } from "react";
import { showToast } from "../../shell/toasts";
import { soundLibrary, soundPlayer } from "../../sounds";
import { useSoundLibrary } from "../../sounds/library";
import { usePlayingSounds } from "../../sounds/player";
import { FindSounds } from "./FindSounds";
import { MySounds, type MyState } from "./MySounds";
import { DeleteDialog, openSoundsFolder, Tip, useFilePicker } from "./parts";
import { SoundEditor } from "./SoundEditor";
import { strings as s } from "./strings";
import "./sounds.css";

type Tab = "library" | "find";
const START: MyState = { view: "grid", filter: "all", sort: "last-used", search: "" };

export function SoundsScreen() {
  const library = soundLibrary();
  const lib = useSoundLibrary(library);
  const playing = usePlayingSounds(soundPlayer());
  const [tab, setTab] = useState<Tab>(() => (library.get().sounds.length === 0 ? "find" : "library"));
  const [my, setMyState] = useState<MyState>(START);
  const [selected, setSelected] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<{ id: string; fromCard: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const [errors, setErrors] = useState<string[]>([]);
  const running = useRef(false);
  const [pickerInput, pick] = useFilePicker(true, (f) => void upload(f));

  useEffect(() => void library.syncSoundLibrary(), [library]);

  const setMy = (patch: Partial<MyState>) => setMyState((m) => ({ ...m, ...patch }));
  const record = lib.sounds.find((r) => r.id === selected) ?? null;
  const doomed = deleting === null ? null : lib.sounds.find((r) => r.id === deleting.id) ?? null;

  async function upload(files: File[]): Promise<void> {
    if (files.length === 0 || running.current) return;
    running.current = true;
    setBusy(true);
    setErrors([]);
    try {
      const result = await library.uploadSounds(files);
      setErrors(result.errors);
      const last = result.added.at(-1);
      if (last !== undefined) {
        showToast({ kind: "success", text: result.added.length === 1 ? s.addedOne(last.name) : s.addedMany(result.added.length) });
        setTab("library");
        setSelected(last.id);
      }
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  const showRecord = (id: string) => {
    setTab("library");
    setMy({ filter: "all", search: "" });
    setSelected(id);
  };

  const confirmDelete = async () => {
    if (deleting === null) return;
    const { id } = deleting;
    setDeleting(null);
    setSelected((now) => (now === id ? null : now));
    await library.deleteSound(id);
  };

  return (
    <div className="sounds-screen" data-screen="sounds">
      {pickerInput}
      <header className="sounds-header">
        <div>
          <h1>{s.title}</h1>
          <p className="lead">{s.lead}</p>
        </div>
        <div className="sounds-actions">
          {playing.size > 0 && <button className="btn" onClick={() => soundPlayer().stopAllSounds()}>■ {s.stopAll}</button>}
          <button className="btn" onClick={() => void openSoundsFolder()}>{s.openFolder}</button>
          <button className="btn primary" onClick={pick} disabled={busy} aria-busy={busy}>
            {busy && <span className="spinner" />}{s.upload}
          </button>
        </div>
      </header>
      <div className="sounds-bar">
        <label className="master card">
          <span>{s.masterVolume}</span>
          <input type="range" min={0} max={100} step={1} value={lib.masterVolume} aria-label={s.masterVolume}
            onChange={(e) => library.setMasterVolume(e.currentTarget.valueAsNumber)} />
          <output>{s.percent(lib.masterVolume)}</output>
        </label>
        <div className="output card">
          <div><strong>{s.output}</strong><p className="hint">{s.outputLine}</p></div>
          <Tip label={s.howItWorks} text={s.howItWorksText} />
        </div>
      </div>
      <div className="sounds-tabs" role="tablist">
        <button role="tab" aria-selected={tab === "library"} onClick={() => setTab("library")}>{s.tabMine(lib.sounds.length)}</button>
        <button role="tab" aria-selected={tab === "find"} onClick={() => setTab("find")}>{s.tabFind}</button>
      </div>
      {tab === "library" ? (
        <div className={`sounds-body${record !== null ? " editing" : ""}`}>
          <MySounds lib={lib} my={my} setMy={setMy} playing={playing} selected={record?.id ?? null} select={setSelected}
            askDelete={(id) => setDeleting({ id, fromCard: true })} pick={pick} drop={(f) => void upload(f)}
            findSounds={() => setTab("find")} errors={errors} dismissErrors={() => setErrors([])} />
          {record !== null && (
            <SoundEditor key={record.id} record={record} playing={(playing.get(record.id) ?? 0) > 0} close={() => setSelected(null)}
              askDelete={() => setDeleting({ id: record.id, fromCard: false })} />
          )}
        </div>
      ) : (
        <FindSounds playing={playing} showRecord={showRecord} />
      )}
      {doomed !== null && deleting !== null && (
        <DeleteDialog name={doomed.name} fromCard={deleting.fromCard} confirm={() => void confirmDelete()} cancel={() => setDeleting(null)} />
      )}
    </div>
  );
}
