// Pieces the Sounds page's tabs share: the waveform of a record's 64 peaks, the delete dialog,
// the file pickers and the failure sentence of a command.
import { useRef, type ReactNode } from "react";
import { nativeApi } from "../../native";
import { showToast } from "../../shell/toasts";
import { strings as s } from "./strings";

export const AUDIO_TYPES = ".mp3,.wav,.ogg,.m4a,.aac,.flac,.webm,.opus";

// A command's failure as one sentence, or the fallback.
export const failureText = (error: unknown, fallback: string): string =>
  typeof error === "string" && error.trim() !== "" ? error : fallback;

// One path of bars, mirrored around the middle: cheap enough for a full library of cards.
// Opens the sounds folder in the file manager; a failure shows the command's sentence.
export const openSoundsFolder = (): Promise<void> =>
  nativeApi.soundsOpenFolder().then(
    () => undefined,
    (e: unknown) => void showToast({ kind: "error", text: failureText(e, s.openFolderFailed) }),
  );

export function Waveform({ peaks, className }: { peaks: readonly number[]; className?: string }) {
  const n = Math.max(1, peaks.length);
  let d = "";
  peaks.forEach((p, i) => {
    const h = Math.max(0.04, Math.min(1, p)) * 46;
    d += `M${(i * 100) / n + 0.4} ${(50 - h).toFixed(2)}h${(100 / n - 0.8).toFixed(3)}v${(2 * h).toFixed(2)}h-${(100 / n - 0.8).toFixed(3)}z`;
  });
  return (
    <svg className={`waveform${className ? " " + className : ""}`} viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
      <path d={d} />
    </svg>
  );
}

export function DeleteDialog({ name, fromCard, confirm, cancel }: { name: string; fromCard: boolean; confirm: () => void; cancel: () => void }) {
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && cancel()}
      onKeyDown={(e) => e.key === "Escape" && cancel()}>
      <div className="dialog small" role="dialog" aria-modal="true" aria-labelledby="sound-delete-title">
        <h2 id="sound-delete-title">{s.deleteTitle(name)}</h2>
        <p className="muted">{s.deleteText + (fromCard ? s.deleteFromCard : "")}</p>
        <div className="dialog-buttons">
          <button className="btn" onClick={cancel} autoFocus>{s.cancel}</button>
          <button className="btn danger" onClick={confirm}>{s.deleteConfirm}</button>
        </div>
      </div>
    </div>
  );
}

// A hidden file input and the function that opens it; the input is emptied after each pick so
// the same file can be picked again.
export function useFilePicker(multiple: boolean, onPick: (files: File[]) => void): [ReactNode, () => void] {
  const input = useRef<HTMLInputElement>(null);
  const element = (
    <input ref={input} type="file" hidden multiple={multiple} accept={AUDIO_TYPES} data-picker={multiple ? "many" : "one"}
      onChange={(e) => {
        const files = [...(e.currentTarget.files ?? [])];
        e.currentTarget.value = "";
        onPick(files);
      }} />
  );
  return [element, () => input.current?.click()];
}

export function Tip({ label, text }: { label: string; text: string }) {
  return (
    <span className="tip" tabIndex={0} aria-label={label}>
      <span className="tip-label">{label}</span>
      <span className="tip-text" role="tooltip">{text}</span>
    </span>
  );
}
