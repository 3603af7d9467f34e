// The Connections page's other sections: tips from outside YouTube (Ko-fi through the account;
// Streamlabs and StreamElements through the core once it offers them), Spotify and Google, the
// Discord bot, preview mode, what is planned, and the way to the account on the website.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { nativeApi } from "../../native";
import { invoke, listen } from "../../native/bridge";
import { useApp } from "../../shell/appStore";
import { integrations } from "../../shell/connections";
import { PROVIDERS, useIntegrations, type FlowKind, type Provider } from "../../shell/integrations";
import { previewActions, usePreview } from "../../shell/preview";
import { strings } from "./strings";

const t = strings.tips;

function Problem({ text }: { text: string | undefined | null }) {
  return text ? <p className="conn-problem" role="alert">{text}</p> : null;
}

function Waiting({ kind, labels }: { kind: FlowKind; labels: { finish: string; openAgain: string; cancel: string } }) {
  const store = integrations();
  return (
    <span className="conn-waiting" data-waiting={kind}>
      <strong>{labels.finish}</strong>
      <button className="btn small" onClick={() => void store.reopen(kind)}>{labels.openAgain}</button>
      <button className="btn small ghost" onClick={() => store.cancel(kind)}>{labels.cancel}</button>
    </span>
  );
}

// A token typed into a form stays in the form: it is sent once and never kept in storage.
function TokenForm({ label, placeholder, help, busy, onSave }: { label: string; placeholder?: string; help?: string; busy: boolean; onSave: (token: string) => Promise<boolean> }) {
  const [token, setToken] = useState("");
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (token.trim() !== "" && (await onSave(token))) setToken("");
  };
  return (
    <form className="conn-token" onSubmit={submit} noValidate>
      <label>
        <span>{label}</span>
        <input type="password" value={token} placeholder={placeholder} autoComplete="off" spellCheck={false} onChange={(e) => setToken(e.target.value)} />
      </label>
      <button className="btn small primary" type="submit" disabled={busy || token.trim() === ""}>{t.save}</button>
      {help && <p className="muted small">{help}</p>}
    </form>
  );
}

function KofiRow() {
  const app = useApp();
  const store = integrations();
  const s = useIntegrations(store);
  const [editing, setEditing] = useState(false);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  const signedIn = app.auth.status === "signed_in";
  const linked = signedIn && s.kofi?.linked === true;
  const status = !signedIn ? t.kofiSignIn : linked ? t.kofiLinked : t.notLinked;
  const copy = () => {
    const url = s.kofi?.webhookUrl;
    if (!url) return;
    void navigator.clipboard?.writeText(url).then(() => {
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 1600);
    }, () => undefined);
  };
  return (
    <div className="conn-row" data-row="kofi">
      <div className="conn-row-head">
        <strong>{t.kofi}</strong>
        <span className="conn-status">{status}</span>
        <span className="conn-buttons">
          {signedIn && !linked && !editing && <button className="btn small" onClick={() => setEditing(true)}>{t.link}</button>}
          {linked && <button className="btn small" onClick={() => setEditing(!editing)}>{editing ? t.done : t.changeToken}</button>}
          {linked && <button className="btn small ghost" disabled={s.busy.kofi} onClick={() => void store.unlinkKofi()}>{t.unlink}</button>}
        </span>
      </div>
      {linked && s.kofi?.webhookUrl && (
        <div className="conn-webhook">
          <code>{s.kofi.webhookUrl}</code>
          <button className="btn small" onClick={copy}>{copied ? t.copied : t.copy}</button>
          <p className="muted small">{t.webhookHelp}</p>
        </div>
      )}
      {signedIn && editing && (
        <TokenForm label={t.kofiToken} busy={s.busy.kofi === true} onSave={async (token) => {
          const ok = await store.saveKofi(token);
          if (ok) setEditing(false);
          return ok;
        }} />
      )}
      <Problem text={s.errors.kofi} />
    </div>
  );
}

// The tip sources of the core, while it offers them (absent until then).
type Source = { source: string; linked: boolean; status: string; error: string | null };
const SOURCES = [
  { source: "streamlabs", name: "Streamlabs", label: "Streamlabs' socket API token", help: "In Streamlabs: Settings, API Settings, API Tokens. Copy the Socket API Token." },
  { source: "streamelements", name: "StreamElements", label: "StreamElements' JWT token", help: "In StreamElements: your account, Channels, Show secrets. Copy the JWT Token." },
] as const;
const readSources = (v: unknown): Source[] | null => (Array.isArray(v) ? v.flatMap((x) => {
  const o = x as Record<string, unknown> | null;
  return o && typeof o.source === "string" ? [{ source: o.source, linked: o.linked === true, status: typeof o.status === "string" ? o.status : "off", error: typeof o.error === "string" && o.error !== "" ? o.error : null }] : [];
}) : null);

function useTipSources(): [Source[] | null, (list: unknown) => void] {
  const [list, setList] = useState<Source[] | null>(null);
  useEffect(() => {
    let mounted = true;
    let end: (() => void) | null = null;
    invoke("donations_info", {}).then((v) => mounted && setList(readSources(v)), () => undefined);
    listen("donations://changed", (v) => mounted && setList(readSources(v))).then((u) => (mounted ? (end = u) : u()), () => undefined);
    return () => {
      mounted = false;
      end?.();
    };
  }, []);
  return [list, (v) => setList(readSources(v))];
}

function SourceRows() {
  const [list, replace] = useTipSources();
  const [problems, setProblems] = useState<Record<string, string>>({});
  if (list === null) return null;
  const act = async (source: string, run: () => Promise<unknown>): Promise<boolean> => {
    setProblems((p) => ({ ...p, [source]: "" }));
    try {
      replace(await run());
      return true;
    } catch (e) {
      setProblems((p) => ({ ...p, [source]: typeof e === "string" && e !== "" ? e : strings.didntWork }));
      return false;
    }
  };
  return (
    <>
      {SOURCES.map((def) => {
        const row = list.find((x) => x.source === def.source);
        const status = row?.status === "connecting" ? "Connecting…" : row?.status === "connected" ? "Linked: tips arrive as they happen"
          : row?.status === "error" ? row.error ?? "Not working" : t.notLinked;
        return (
          <div className="conn-row" data-row={def.source} key={def.source}>
            <div className="conn-row-head">
              <strong>{def.name}</strong>
              <span className="conn-status">{status}</span>
              {row?.linked && <span className="conn-buttons"><button className="btn small ghost" onClick={() => void act(def.source, () => invoke("donations_disconnect", { source: def.source }))}>{t.unlink}</button></span>}
            </div>
            {!row?.linked && <TokenForm label={def.label} placeholder="Paste the token" help={def.help} busy={false} onSave={(token) => act(def.source, () => invoke("donations_connect", { source: def.source, token: token.trim() }))} />}
            <Problem text={problems[def.source]} />
          </div>
        );
      })}
    </>
  );
}

export function TipsCard() {
  return (
    <section className="card conn-card" data-card="tips">
      <header><h2>{t.title}</h2></header>
      <p className="muted">{t.lead}</p>
      <KofiRow />
      <SourceRows />
    </section>
  );
}

const m = strings.music;
function ProviderRow({ provider }: { provider: Provider }) {
  const app = useApp();
  const store = integrations();
  const s = useIntegrations(store);
  const signedIn = app.auth.status === "signed_in";
  const c = signedIn ? s.connections?.find((x) => x.provider === provider) : undefined;
  const users = Object.entries(s.consents).flatMap(([plugin, per]) => (per[provider] ? [{ plugin, name: per[provider].name }] : []));
  return (
    <div className="conn-row" data-row={provider}>
      <div className="conn-row-head">
        <strong>{m.names[provider]}</strong>
        <span className="conn-status">{c ? m.connected + (c.account ? m.as(c.account) : "") : m.notConnected}</span>
        <span className="conn-buttons">
          {s.waiting[provider] ? <Waiting kind={provider} labels={m} />
            : c ? <button className="btn small" disabled={s.busy[provider]} onClick={() => void store.disconnect(provider)}>{m.disconnect}</button>
              : signedIn && <button className="btn small primary" disabled={s.busy[provider]} onClick={() => void store.connect(provider)}>{m.connect}</button>}
        </span>
      </div>
      {users.length > 0 && (
        <div className="conn-users">
          <span className="muted">{m.mayUse}</span>
          <ul>{users.map((u) => <li key={u.plugin}>{u.name} <button className="btn small ghost" onClick={() => store.forgetConsent(u.plugin, provider)}>{m.takeBack}</button></li>)}</ul>
        </div>
      )}
      <Problem text={s.errors[provider]} />
    </div>
  );
}

export function MusicCard() {
  const app = useApp();
  const s = useIntegrations(integrations());
  return (
    <section className="card conn-card" data-card="music">
      <header><h2>{m.title}</h2></header>
      <p className="muted">{app.auth.status === "signed_in" ? m.lead : m.signedOut}</p>
      {app.auth.status === "signed_in" && <Problem text={s.problem} />}
      {PROVIDERS.map((p) => <ProviderRow key={p} provider={p} />)}
    </section>
  );
}

const d = strings.discord;
export function DiscordCard() {
  const app = useApp();
  const store = integrations();
  const s = useIntegrations(store);
  const signedIn = app.auth.status === "signed_in";
  const discord = signedIn ? s.discord : null;
  const guild = discord?.guild ?? null;
  const status = discord?.configured === false ? d.unavailable : guild === null ? d.noServer : discord?.missing ? d.missing(guild.name) : d.inServer(guild.name);
  const canAdd = signedIn && discord?.configured !== false && (guild === null || discord?.missing === true);
  return (
    <section className="card conn-card" data-card="discord">
      <header><h2>{d.title}</h2></header>
      <p className="muted">{d.lead}</p>
      <div className="conn-row" data-row="discord">
        <div className="conn-row-head">
          <strong>{d.bot}</strong>
          <span className="conn-status">{status.trim()}</span>
          <span className="conn-buttons">
            {s.waiting.discord ? <Waiting kind="discord" labels={d} />
              : canAdd && <button className="btn small primary" disabled={s.busy.discord} onClick={() => void store.addDiscord()}>{d.add}</button>}
            {guild !== null && <button className="btn small ghost" disabled={s.busy.discord} onClick={() => void store.removeDiscord()}>{d.remove}</button>}
          </span>
        </div>
        {guild !== null && !discord?.missing && discord && discord.channels.length > 0 && <p className="muted">{d.canPost}{discord.channels.map((c) => "#" + c.name).join(", ")}</p>}
        <Problem text={s.errors.discord} />
      </div>
    </section>
  );
}

export function PreviewCard() {
  const preview = usePreview();
  return (
    <section className="card conn-card" data-card="preview">
      <label className="conn-switch">
        <input type="checkbox" role="switch" checked={preview.enabled} onChange={(e) => previewActions.setEnabled(e.target.checked)} />
        <span><strong>{strings.preview.title}</strong><span className="muted">{strings.preview.text}</span></span>
      </label>
    </section>
  );
}

export function PlannedCard() {
  const p = strings.planned;
  return (
    <section className="card conn-card" data-card="planned">
      <header><h2>{p.title}</h2></header>
      <ul className="conn-planned">
        {p.items.map(([name, what]) => <li key={name}><strong>{name}</strong><span className="muted">{what}</span><span className="conn-soon">{p.soon}</span></li>)}
      </ul>
    </section>
  );
}

export function AccountLine() {
  const app = useApp();
  const origin = app.info?.siteOrigin.replace(/\/+$/, "") ?? "";
  if (origin === "") return null;
  return (
    <div className="conn-closing">
      <button className="btn" onClick={() => void nativeApi.openExternal(`${origin}/account`).catch(() => undefined)}>{strings.openAccount}</button>
    </div>
  );
}
