// "Write with AI": a prompt sent as a "plugin" AI job, the job's log while it runs, then what the
// AI wrote (what it asks to do, its steps, its code) and installing it switched off. Closing
// while it writes leaves the job running; the dialog shows it again when opened.
import { useEffect, useState } from "react";
import { nativeApi } from "../../native";
import { aiRunner, type AiJob } from "../../plugins/aiJobs";
import { aiInstall, jobInput, permissionPhrase, PROMPT_MAX, readAiPlugin } from "../../plugins/aiWriter";
import { isPluginInfo, pluginStore } from "../../plugins/store";
import { showToast } from "../../shell/toasts";
import { strings } from "./strings";
import { useEscape } from "./useEscape";

const s = strings.ai;

// The job being written, kept while the dialog is closed.
let writing: { prompt: string; job: AiJob } | null = null;

const messageOf = (e: unknown, fallback: string) => {
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === "string" && m.trim() !== "" ? m : typeof e === "string" && e.trim() !== "" ? e : fallback;
};

export function WriteWithAiDialog({ close }: { close: () => void }) {
  const [prompt, setPrompt] = useState(writing?.prompt ?? "");
  const [job, setJob] = useState<AiJob | null>(writing?.job ?? null);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [code, setCode] = useState(false);
  const running = job?.status === "running";
  useEffect(() => {
    if (job === null || job.status !== "running") return;
    const stop = aiRunner().watch(job.id, (j) => {
      if (writing !== null) writing = { ...writing, job: j };
      setJob(j);
    }, (e) => setError(messageOf(e, s.failed)));
    return stop;
  }, [job?.id, job !== null && job.status === "running"]);
  const leave = () => {
    if (working) return;
    if (running) showToast({ kind: "info", text: s.keepsWriting });
    else writing = null;
    close();
  };
  useEscape(leave);
  const start = async () => {
    const p = prompt.trim();
    if (p === "" || working) return;
    setWorking(true);
    setError(null);
    try {
      const { input, title } = jobInput(p, {}, pluginStore().state().plugins.map((x) => x.id));
      const j = await aiRunner().start("plugin", input, title);
      writing = { prompt: p, job: j };
      setJob(j);
    } catch (e) {
      setError(messageOf(e, s.failed));
    } finally {
      setWorking(false);
    }
  };
  const startOver = () => {
    writing = null;
    setJob(null);
    setError(null);
    setCode(false);
  };
  const plugin = job?.status === "done" ? readAiPlugin(job.result) : null;
  const install = async () => {
    if (plugin === null) return;
    setWorking(true);
    try {
      const answer = await nativeApi.pluginInstall(aiInstall(plugin));
      if (isPluginInfo(answer)) pluginStore().upsert(answer);
      await pluginStore().refresh();
      showToast({ kind: "success", text: s.installed(plugin.name), source: s.offUntil });
      writing = null;
      close();
    } catch (e) {
      setError(messageOf(e, s.installFailed));
    } finally {
      setWorking(false);
    }
  };
  const failed = job !== null && job.status !== "running" && plugin === null ? (job.error ?? s.failed) : null;
  const main = plugin?.files.find((f) => f.path === "main.lua")?.content ?? "";
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && leave()}>
      <div className="dialog write-ai" role="dialog" aria-modal="true" aria-labelledby="write-ai-title">
        <h2 id="write-ai-title">{plugin?.name ?? s.title}</h2>
        {job === null && (
          <>
            <p>{s.lead}</p>
            <textarea aria-label={s.title} rows={4} maxLength={PROMPT_MAX} placeholder={s.placeholder} value={prompt} disabled={working}
              onChange={(e) => setPrompt(e.target.value)} />
            {prompt === "" && (
              <ul className="perm-chips ai-suggestions">
                {s.suggestions.map((t) => <li key={t}><button className="chip" onClick={() => setPrompt(t)}>{t}</button></li>)}
              </ul>
            )}
          </>
        )}
        {job !== null && plugin === null && (
          <>
            <p className="ai-prompt">{writing?.prompt ?? prompt}</p>
            <ol className="ai-log">{job.log.map((l, i) => <li key={i}>{l}</li>)}</ol>
          </>
        )}
        {plugin !== null && (
          <>
            {plugin.description !== "" && <p>{plugin.description}</p>}
            {plugin.howTo !== "" && <p className="muted">{plugin.howTo}</p>}
            <h3>{s.asksTo}</h3>
            <ul className="ai-asks">
              {plugin.permissions.length === 0 ? <li>{s.nothingSpecial}</li> : plugin.permissions.map((p) => <li key={p}>{permissionPhrase(p)}</li>)}
            </ul>
            <details className="ai-steps">
              <summary>{s.steps(job?.log.length ?? 0)}</summary>
              <ol className="ai-log">{job?.log.map((l, i) => <li key={i}>{l}</li>)}</ol>
            </details>
            <button className="btn small" onClick={() => setCode(!code)}>{code ? s.hideCode : s.seeCode}</button>
            {code && <pre className="ai-code">{main}</pre>}
            <p className="muted">{s.lookItOver}</p>
          </>
        )}
        {(error ?? failed) !== null && <p className="field-error" role="alert">{error ?? failed}</p>}
        <div className="dialog-buttons">
          {job !== null && !running && <button className="btn" disabled={working} onClick={startOver}>{s.startOver}</button>}
          <button className="btn" disabled={working} onClick={leave}>{strings.dialog.cancel}</button>
          {job === null && <button className="btn primary" disabled={working || prompt.trim() === ""} onClick={() => void start()}>{s.write}</button>}
          {plugin !== null && <button className="btn primary" disabled={working} onClick={() => void install()}>{s.install}</button>}
        </div>
      </div>
    </div>
  );
}
