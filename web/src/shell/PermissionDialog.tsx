// The dialog of the first waiting permission ask: what the plugin asks for (the catalogue's title
// and description, a warning badge for sensitive ones), what the plugin says it is for (in
// quotes, selectable), "Not now" and "Allow".
// Escape, a click outside and the close button count as "Not now". Plugin texts are drawn as text.
import { KeyRound, TriangleAlert } from "lucide-react";
import { useEffect, useSyncExternalStore } from "react";
import type { PermissionAsks } from "./permissionAsks";
import { strings } from "./strings";

const s = strings.plugins;
const none = () => () => undefined;

export function PermissionDialog({ asks }: { asks: PermissionAsks | null }) {
  const ask = useSyncExternalStore(asks?.subscribe ?? none, () => asks?.current() ?? null);
  useEffect(() => {
    if (ask === null || asks === null) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && void asks.answer(false);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ask, asks]);
  if (ask === null || asks === null) return null;
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && void asks.answer(false)}>
      <div className="dialog small" role="dialog" aria-modal="true" aria-labelledby="permission-ask-title">
        <button className="dialog-close icon-button" aria-label={s.notNow} onClick={() => void asks.answer(false)}>×</button>
        <h2 id="permission-ask-title" className="permission-heading">
          <KeyRound size={18} aria-hidden="true" />
          <span>{s.asks(ask.pluginName)}</span>
        </h2>
        <p className="muted">{s.asksWhy}</p>
        <div className="permission-ask">
          <div className="permission-title">
            {ask.title}
            {ask.sensitive && <span className="badge warn"><TriangleAlert size={12} aria-hidden="true" />{s.careful}</span>}
          </div>
          {ask.description !== "" && <p>{ask.description}</p>}
          {ask.why !== "" && <p className="quote">{s.openQuote}<bdi>{ask.why}</bdi>{s.closeQuote}</p>}
        </div>
        <div className="dialog-buttons">
          <button className="btn" onClick={() => void asks.answer(false)}>{s.notNow}</button>
          <button className="btn primary" onClick={() => void asks.answer(true)}>{s.allow}</button>
        </div>
      </div>
    </div>
  );
}
