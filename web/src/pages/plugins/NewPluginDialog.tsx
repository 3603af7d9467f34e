// The New plugin dialog (developer mode): a template, a name, what it does and the author, then
// plugin_create; its success view tells where the folder is and what to do next.
import { useEffect, useState } from "react";
import { nativeApi } from "../../native";
import { pluginStore } from "../../plugins/store";
import { failureText } from "../../plugins/view";
import { getApp } from "../../shell/appStore";
import { showToast } from "../../shell/toasts";
import { strings } from "./strings";
import { useEscape } from "./useEscape";

const s = strings.create;
type Template = { id: string; title: string; blurb: string; permissions: string[] };

const readTemplates = (v: unknown): Template[] =>
  (Array.isArray(v) ? v : []).flatMap((t) => {
    const r = t as Record<string, unknown> | null;
    if (r === null || typeof r !== "object" || typeof r.id !== "string") return [];
    const permissions = Array.isArray(r.permissions) ? r.permissions.filter((p): p is string => typeof p === "string") : [];
    return [{ id: r.id, title: String(r.title ?? r.id), blurb: String(r.blurb ?? ""), permissions }];
  });

// At least 3 ASCII letters or digits in the trimmed name.
export const nameIsEnough = (name: string): boolean => (name.trim().match(/[A-Za-z0-9]/g)?.length ?? 0) >= 3;

export function NewPluginDialog({ close, created }: { close: () => void; created: (id: string) => void }) {
  const [templates, setTemplates] = useState<Template[] | null>(null);
  const [template, setTemplate] = useState("blank");
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [author, setAuthor] = useState(() => {
    const auth = getApp().auth;
    return auth.status === "signed_in" ? (auth.user.name ?? "").slice(0, 60) : "";
  });
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [done, setDone] = useState<{ id: string; name: string } | null>(null);
  useEscape(close);
  useEffect(() => {
    let live = true;
    nativeApi.pluginTemplates().then((t) => live && setTemplates(readTemplates(t)), () => live && setTemplates([]));
    return () => void (live = false);
  }, []);

  const create = async () => {
    if (!nameIsEnough(name)) {
      setError(s.nameTooShort);
      return;
    }
    setError(null);
    setWorking(true);
    try {
      const trimmed = (v: string) => (v.trim() === "" ? null : v.trim());
      const id = await nativeApi.pluginCreate(name.trim(), template, trimmed(author), trimmed(description));
      await pluginStore().refresh();
      if (typeof id === "string") {
        setDone({ id, name: name.trim() });
        created(id);
      }
    } catch (e) {
      setError(failureText(e, s.failed));
    } finally {
      setWorking(false);
    }
  };

  if (done !== null) {
    const dir = pluginStore().state().plugins.find((p) => p.id === done.id)?.dir ?? "";
    const say = (e: unknown, fallback: string) => showToast({ kind: "error", text: failureText(e, fallback) });
    return (
      <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
        <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="new-plugin-title">
          <h2 id="new-plugin-title">{s.ready(done.name)}</h2>
          <p className="muted">{s.readyText}</p>
          {dir !== "" && <code className="plugins-dir">{dir}</code>}
          <ol className="ref-steps new-steps">{s.next.map((t) => <li key={t}>{t}</li>)}</ol>
          <div className="dialog-buttons">
            <button className="btn" onClick={() => void nativeApi.pluginOpenFolder(done.id).catch((e: unknown) => say(e, strings.folderFailed))}>{s.openFolder}</button>
            <button className="btn" onClick={() => void nativeApi.pluginOpenEditor(done.id).then(
              (a) => typeof a === "string" && a !== "" && showToast({ kind: "success", text: a }), (e: unknown) => say(e, strings.editorFailed))}>{strings.openEditor}</button>
            <button className="btn primary" onClick={close}>{s.done}</button>
          </div>
        </div>
      </div>
    );
  }
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="dialog new-plugin" role="dialog" aria-modal="true" aria-labelledby="new-plugin-title">
        <h2 id="new-plugin-title">{s.title}</h2>
        {templates === null ? <p className="muted">{s.loading}</p> : (
          <div className="template-list" role="radiogroup" aria-label={s.template}>
            {templates.map((t) => (
              <label key={t.id} className={`template-card${template === t.id ? " chosen" : ""}`}>
                <input type="radio" name="template" value={t.id} checked={template === t.id} onChange={() => setTemplate(t.id)} />
                <span><strong>{t.title}</strong><span className="muted">{t.blurb}</span>
                  {t.permissions.length > 0 && <span className="template-permissions">{t.permissions.join(" · ")}</span>}</span>
              </label>
            ))}
          </div>
        )}
        <label className="field"><span>{s.name}</span>
          <input value={name} maxLength={60} placeholder={s.namePlaceholder} onChange={(e) => setName(e.target.value)} /></label>
        <label className="field"><span>{s.what}</span>
          <input value={description} maxLength={500} placeholder={s.whatPlaceholder} onChange={(e) => setDescription(e.target.value)} /></label>
        <label className="field"><span>{s.author}</span>
          <input value={author} maxLength={60} onChange={(e) => setAuthor(e.target.value)} /></label>
        {error !== null && <p className="field-error" role="alert">{error}</p>}
        <div className="dialog-buttons">
          <button className="btn" onClick={close}>{strings.dialog.cancel}</button>
          <button className="btn primary" disabled={working} onClick={() => void create()}>{s.create}</button>
        </div>
      </div>
    </div>
  );
}
