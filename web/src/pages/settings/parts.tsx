// The Settings page's building blocks: a box with its heading, a row with a label, a line and a
// control, a switch, and the confirming dialog.
import { useId, type ReactNode } from "react";

export function Box({ title, text, children, id }: { title: string; text?: ReactNode; children?: ReactNode; id?: string }) {
  return (
    <section className="set-box card" data-box={id} aria-label={title}>
      <header>
        <h2>{title}</h2>
        {text !== undefined && <p className="muted">{text}</p>}
      </header>
      {children}
    </section>
  );
}

export function Row({ label, line, children, id }: { label: ReactNode; line?: ReactNode; children?: ReactNode; id?: string }) {
  return (
    <div className="set-row" data-row={id}>
      <div className="set-row-text">
        <div className="set-row-label">{label}</div>
        {line !== undefined && <div className="set-row-line muted">{line}</div>}
      </div>
      {children !== undefined && <div className="set-row-control">{children}</div>}
    </div>
  );
}

export function Switch({ label, text, checked, disabled, onChange }: { label: string; text?: ReactNode; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  const id = useId();
  return (
    <div className="set-row set-switch">
      <div className="set-row-text">
        <label className="set-row-label" htmlFor={id}>{label}</label>
        {text !== undefined && <div className="set-row-line muted">{text}</div>}
      </div>
      <input id={id} type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(e) => onChange(e.currentTarget.checked)} />
    </div>
  );
}

// A dialog that asks before something happens; while busy it can't be closed.
export function Ask({ title, children, cancel, confirm, confirmLabel, busy = false, danger = false }: {
  title: string; children?: ReactNode; cancel: () => void; confirm: () => void; confirmLabel: string; busy?: boolean; danger?: boolean;
}) {
  const close = () => !busy && cancel();
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()} onKeyDown={(e) => e.key === "Escape" && close()}>
      <div className="dialog small set-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        {children}
        <div className="dialog-buttons">
          <button className="btn ghost" disabled={busy} onClick={close}>Cancel</button>
          <button className={`btn ${danger ? "danger" : "primary"}`} disabled={busy} onClick={confirm} autoFocus>
            {busy && <span className="spinner" aria-hidden="true" />}{confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

// The sentence of a failed command, or the fallback.
export function failure(e: unknown, fallback: string): string {
  if (typeof e === "string" && e.trim() !== "") return e;
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === "string" && m.trim() !== "" ? m : fallback;
}
