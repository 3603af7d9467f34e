// The "Test environment" tab: make-believe chat through the plugins' middleware (quick buttons and
// a form) and the Simulator stream's numbers.
import { useMemo, useState } from "react";
import { nativeApi } from "../../native";
import type { LiveState, SimSpec, SimStats } from "../../native/records";
import { ChatList } from "../../live/ChatList";
import { EmptyMessage } from "../../live/ChatView";
import { SIMULATOR_ID, useLive } from "../../live/store";
import { navigate } from "../../shell/location";
import { failureText } from "../../plugins/view";
import { showToast } from "../../shell/toasts";
import { strings } from "./strings";

const s = strings.test;
type Kind = SimSpec["kind"];

const QUICK: [string, SimSpec][] = [
  ["Chat line", { kind: "text" }],
  ["Burst of 20", { kind: "text", repeat: 20 }],
  ["Super Chat $5", { kind: "super_chat", amount: 5, currency: "USD", text: "Keep it up!" }],
  ["Super Chat $50", { kind: "super_chat", amount: 50, currency: "USD", text: "Huge fan!" }],
  ["New member", { kind: "member" }],
  ["Gift 5", { kind: "gift", count: 5 }],
  ["Moderator says hi", { kind: "text", moderator: true, text: "Welcome everyone, be kind" }],
];
const KINDS: [Kind, string][] = [
  ["text", "Chat message"], ["super_chat", "Super Chat"], ["super_sticker", "Super Sticker"], ["member", "New member"],
  ["milestone", "Member milestone"], ["gift", "Gifted memberships"], ["jewel", "Jewel gift"],
];
const WITH_MESSAGE = new Set<Kind>(["text", "super_chat", "milestone"]);
const PAID = new Set<Kind>(["super_chat", "super_sticker"]);

export type SimForm = {
  kind: Kind; from: string; message: string; amount: string; currency: string; gifted: string; howMany: string;
  member: boolean; moderator: boolean; owner: boolean;
};

const num = (v: string) => (v.trim() === "" ? Number.NaN : Number(v.trim()));

// The make-believe event the form sends (`plugin_simulate`'s argument).
export function specOf(f: SimForm): SimSpec {
  const spec: SimSpec = { kind: f.kind };
  if (f.from.trim() !== "") spec.name = f.from.trim();
  if (WITH_MESSAGE.has(f.kind) && f.message.trim() !== "") spec.text = f.message.trim();
  if (PAID.has(f.kind)) {
    const amount = num(f.amount);
    spec.amount = Number.isFinite(amount) ? Math.max(0, amount) : 0;
    spec.currency = f.currency.trim() || "USD";
  }
  if (f.kind === "gift") {
    const count = Math.round(num(f.gifted));
    spec.count = Number.isFinite(count) && count >= 1 ? count : 1;
  }
  if (f.member) spec.member = true;
  if (f.moderator) spec.moderator = true;
  if (f.owner) spec.owner = true;
  const repeat = Math.round(num(f.howMany));
  spec.repeat = Number.isFinite(repeat) ? Math.min(200, Math.max(1, repeat)) : 1;
  return spec;
}

export function statsOf(viewers: string, likes: string, title: string): SimStats {
  const out: SimStats = {};
  const count = (v: string) => Math.max(0, Math.round(num(v)));
  if (viewers.trim() !== "" && Number.isFinite(num(viewers))) out.viewers = count(viewers);
  if (likes.trim() !== "" && Number.isFinite(num(likes))) out.likes = count(likes);
  if (title.trim() !== "") out.title = title.trim();
  return out;
}

export function sentText(sent: number, shown: number): string {
  if (shown >= sent) return sent === 1 ? s.sentOne(sent) : s.sentMany(sent);
  return s.blocked(sent, sent - shown, shown);
}

// The heading of "What came out": the Simulator's title and viewers, or that it isn't open.
export function cameOutTitle(stream: LiveState | null): string {
  if (stream === null) return s.notOpen;
  return s.streamTitle(stream.title?.trim() || s.simulator, typeof stream.viewers === "number" && Number.isFinite(stream.viewers) ? stream.viewers : null);
}

// The Simulator stream's chat as the Dashboard holds it: what came through the plugins.
function WhatCameOut() {
  const live = useLive();
  const stream = live.watching.find((w) => w.videoId === SIMULATOR_ID) ?? null;
  const lines = useMemo(() => live.items.filter((m) => m.streamId === SIMULATOR_ID), [live.items]);
  return (
    <section className="card ref-card sim-out" data-came-out="">
      <div className="sim-out-head">
        <div>
          <h2>{s.cameOut}</h2>
          <p className="muted" data-came-out-title="">{cameOutTitle(stream)}</p>
        </div>
        <div className="plugins-buttons">
          {stream !== null && (
            <button className="btn small" onClick={() => void nativeApi.pluginSimulateStop().catch((e: unknown) =>
              showToast({ kind: "error", text: failureText(e, s.closeFailed) }))}>{s.closeStream}</button>
          )}
          <button className="btn small" onClick={() => navigate("/dashboard/")}>{s.openDashboard}</button>
        </div>
      </div>
      <div className="sim-out-list">
        <ChatList lines={lines} empty={<EmptyMessage title={s.nothingYet} text={s.nothingYetText} />} />
      </div>
      <p className="muted sim-out-note">{s.cameOutNote}</p>
    </section>
  );
}

export function TestTab() {
  const [form, setForm] = useState<SimForm>({
    kind: "text", from: "", message: "", amount: "5", currency: "USD", gifted: "5", howMany: "1", member: false, moderator: false, owner: false,
  });
  const [status, setStatus] = useState("");
  const [viewers, setViewers] = useState("120");
  const [likes, setLikes] = useState("40");
  const [title, setTitle] = useState("");
  const set = (patch: Partial<SimForm>) => setForm((f) => ({ ...f, ...patch }));
  const send = async (spec: SimSpec) => {
    try {
      const shown = await nativeApi.pluginSimulate(spec);
      setStatus(sentText(spec.repeat ?? 1, typeof shown === "number" ? shown : 0));
    } catch (e) {
      setStatus("");
      showToast({ kind: "error", text: failureText(e, s.sendFailed) });
    }
  };
  const update = () => nativeApi.pluginSimulateStats(statsOf(viewers, likes, title)).then(
    () => showToast({ kind: "success", text: s.numbersUpdated }),
    (e: unknown) => showToast({ kind: "error", text: failureText(e, s.numbersFailed) }),
  );
  const box = (key: "member" | "moderator" | "owner", label: string) => (
    <label className="tick"><input type="checkbox" checked={form[key]} onChange={(e) => set({ [key]: e.target.checked })} /> {label}</label>
  );
  return (
    <div className="plugins-tab">
      <section className="card ref-card">
        <h2>{s.sendChat}</h2>
        <p className="muted">{s.sendChatLead}</p>
        <div className="plugins-buttons">{QUICK.map(([label, spec]) => <button key={label} className="btn small" onClick={() => void send(spec)}>{label}</button>)}</div>
        <div className="sim-form">
          <label className="field"><span>{s.kind}</span>
            <select value={form.kind} onChange={(e) => set({ kind: e.target.value as Kind })}>{KINDS.map(([k, l]) => <option key={k} value={k}>{l}</option>)}</select></label>
          <label className="field"><span>{s.from}</span><input value={form.from} placeholder="@viewer" maxLength={100} onChange={(e) => set({ from: e.target.value })} /></label>
          {WITH_MESSAGE.has(form.kind) && (
            <label className="field wide"><span>{s.message}</span><input value={form.message} maxLength={300} onChange={(e) => set({ message: e.target.value })} /></label>
          )}
          {PAID.has(form.kind) && (
            <>
              <label className="field"><span>{s.amount}</span><input value={form.amount} inputMode="decimal" onChange={(e) => set({ amount: e.target.value })} /></label>
              <label className="field"><span>{s.currency}</span><input value={form.currency} maxLength={4} onChange={(e) => set({ currency: e.target.value.toUpperCase() })} /></label>
            </>
          )}
          {form.kind === "gift" && <label className="field"><span>{s.gifted}</span><input value={form.gifted} inputMode="numeric" onChange={(e) => set({ gifted: e.target.value })} /></label>}
          <label className="field"><span>{s.howMany}</span><input value={form.howMany} inputMode="numeric" onChange={(e) => set({ howMany: e.target.value })} /></label>
        </div>
        <div className="plugins-buttons sim-ticks">
          {box("member", s.member)}{box("moderator", s.moderator)}{box("owner", s.owner)}
          <button className="btn primary" onClick={() => void send(specOf(form))}>{s.send}</button>
        </div>
        {status !== "" && <p className="sim-status" role="status">{status}</p>}
      </section>
      <section className="card ref-card">
        <h2>{s.numbers}</h2>
        <p className="muted">{s.numbersLead}</p>
        <div className="sim-form">
          <label className="field"><span>{s.viewers}</span><input value={viewers} inputMode="numeric" onChange={(e) => setViewers(e.target.value)} /></label>
          <label className="field"><span>{s.likes}</span><input value={likes} inputMode="numeric" onChange={(e) => setLikes(e.target.value)} /></label>
          <label className="field wide"><span>{s.title}</span><input value={title} maxLength={120} onChange={(e) => setTitle(e.target.value)} /></label>
        </div>
        <div className="plugins-buttons"><button className="btn" onClick={() => void update()}>{s.update}</button></div>
      </section>
      <WhatCameOut />
    </div>
  );
}
