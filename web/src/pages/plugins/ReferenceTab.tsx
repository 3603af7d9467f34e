// The "SDK & reference" tab: how a plugin is made, an example plugin.json, and the API reference
// read from plugin_sdk_docs (functions grouped by section, shapes with fields), searchable.
import { useEffect, useMemo, useState } from "react";
import { nativeApi } from "../../native";
import { matchFunction, matchShape, parseReference, referenceCounts, type Param, type Reference, type RefFunction } from "../../plugins/reference";
import { failureText } from "../../plugins/view";
import { showToast } from "../../shell/toasts";
import { strings } from "./strings";

const s = strings.reference;

export const EXAMPLE_MANIFEST = JSON.stringify({
  id: "my-plugin", name: "My Plugin", version: "1.0.0", author: "You", description: "What it does", main: "main.lua", api: 1,
  permissions: ["chat.read", "ui.notify"],
}, null, 2);

// The reference is read once per page.
let loaded: Promise<Reference> | null = null;
const loadReference = () => {
  loaded ??= nativeApi.pluginSdkDocs().then((text) => parseReference(typeof text === "string" ? text : ""));
  loaded.catch(() => (loaded = null));
  return loaded;
};

function Params({ list }: { list: Param[] }) {
  return (
    <ul className="ref-params">
      {list.map((p) => (
        <li key={p.name}><code>{p.name}{p.optional ? "?" : ""}</code> <span className="ref-type">{p.type}</span>{p.note !== "" && <span> {p.note}</span>}</li>
      ))}
    </ul>
  );
}

function FunctionEntry({ f }: { f: RefFunction }) {
  const copy = () => navigator.clipboard.writeText(f.example ?? "").then(
    () => showToast({ kind: "success", text: s.copied }),
    () => showToast({ kind: "error", text: s.copyFailed }),
  );
  return (
    <article className="ref-entry" data-function={f.name}>
      <header>
        <code className="ref-signature">{f.signature}</code>
        {f.permission !== null && <span className="badge" title={s.permissionHint}>{f.permission}</span>}
      </header>
      {f.description !== "" && <p className="ref-description">{f.description}</p>}
      {f.params.length > 0 && <Params list={f.params} />}
      {f.returns.length > 0 && (
        <p className="ref-returns">{s.returns} {f.returns.map((r) => [r.type, r.name, r.note].filter((x) => x !== "").join(" ")).join(", ")}</p>
      )}
      {f.example !== null && (
        <div className="ref-example">
          <pre>{f.example}</pre>
          <button className="btn small" onClick={() => void copy()}>{s.copy}</button>
        </div>
      )}
    </article>
  );
}

function ApiReference() {
  const [ref, setRef] = useState<Reference | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [tab, setTab] = useState<"functions" | "shapes">("functions");
  useEffect(() => {
    let live = true;
    loadReference().then((r) => live && setRef(r), (e: unknown) => live && setError(failureText(e, s.loadFailed)));
    return () => void (live = false);
  }, []);
  const groups = useMemo(() => {
    const out: { section: string; items: RefFunction[] }[] = [];
    for (const f of ref?.functions.filter((x) => matchFunction(x, search)) ?? []) {
      const last = out[out.length - 1];
      if (last?.section === f.section) last.items.push(f);
      else out.push({ section: f.section, items: [f] });
    }
    return out;
  }, [ref, search]);
  const shapes = ref?.shapes.filter((x) => matchShape(x, search)) ?? [];
  const counts = ref === null ? null : referenceCounts(ref);
  const none = tab === "functions" ? groups.length === 0 : shapes.length === 0;
  return (
    <section className="card ref-card">
      <header className="ref-head">
        <h2>{s.api}</h2>
        <span className="muted" data-ref-counts="">{error ?? (counts === null ? s.loading : s.counts(counts.functions, counts.shapes))}</span>
      </header>
      <input className="ref-search" type="search" aria-label={s.search} placeholder={s.search} value={search} maxLength={200}
        onChange={(e) => setSearch(e.target.value)} onKeyDown={(e) => e.key === "Escape" && setSearch("")} />
      <div className="plugins-subtabs" role="tablist">
        <button role="tab" aria-selected={tab === "functions"} className={tab === "functions" ? "current" : ""} onClick={() => setTab("functions")}>{s.functions}</button>
        <button role="tab" aria-selected={tab === "shapes"} className={tab === "shapes" ? "current" : ""} onClick={() => setTab("shapes")}>{s.shapes}</button>
      </div>
      {ref !== null && none && <div className="ref-none"><strong>{s.nothing}</strong><span className="muted">{s.shorter}</span></div>}
      {ref !== null && tab === "functions" && groups.map((g, i) => (
        <div key={`${g.section}-${i}`} className="ref-group">
          <h3 className="ref-section">{g.section}</h3>
          {g.items.map((f) => <FunctionEntry key={f.signature} f={f} />)}
        </div>
      ))}
      {ref !== null && tab === "shapes" && shapes.map((x) => (
        <article key={x.name} className="ref-entry" data-shape={x.name}>
          <header><code className="ref-signature">{x.name}</code></header>
          {x.description !== "" && <p className="ref-description">{x.description}</p>}
          <Params list={x.fields} />
        </article>
      ))}
    </section>
  );
}

export function ReferenceTab({ chosen }: { chosen: string | null }) {
  const openFolder = () => nativeApi.pluginOpenFolder(null).catch((e: unknown) => showToast({ kind: "error", text: failureText(e, strings.folderFailed) }));
  const openEditor = (id: string) => nativeApi.pluginOpenEditor(id).then(
    (answer) => typeof answer === "string" && answer !== "" && showToast({ kind: "success", text: answer }),
    (e: unknown) => showToast({ kind: "error", text: failureText(e, strings.editorFailed) }),
  );
  return (
    <div className="plugins-tab">
      <section className="card ref-card">
        <h2>{s.writing}</h2>
        <p className="muted">{s.writingLead}</p>
        <ol className="ref-steps">{s.steps.map(([title, text]) => <li key={title}><strong>{title}</strong> {text}</li>)}</ol>
        <div className="plugins-buttons">
          <button className="btn" onClick={() => void openFolder()}>{strings.folder}</button>
          {chosen !== null && <button className="btn" onClick={() => void openEditor(chosen)}>{s.openChosen(chosen)}</button>}
        </div>
      </section>
      <section className="card ref-card">
        <h2>plugin.json</h2>
        <p className="muted">{s.manifestLead}</p>
        <pre className="ref-manifest">{EXAMPLE_MANIFEST}</pre>
        <p className="muted">{s.manifestNote}</p>
      </section>
      <ApiReference />
    </div>
  );
}
