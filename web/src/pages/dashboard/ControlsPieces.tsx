// The controls notice (wherever the YouTube controls can't be used yet), the chat box under the
// Live chat card, and the allowance's chip and detail.
import { useState, type KeyboardEvent } from "react";
import { useApp, useSignIn } from "../../shell/appStore";
import { ytLink } from "../../shell/connections";
import { useYtLink, type YtLink } from "../../shell/ytLink";
import { ytControls } from "../../live/pageControls";
import { CHAT_TYPING_MAX, normalise, tone, useYtControls, type ControlsState, type Refusal, type YtControls } from "../../live/ytControls";
import { allowanceChip, allowanceDetail, chatBoxLine, chatBoxView } from "./controls";
import { strings } from "./strings";
import { useNow } from "./useNow";

const n = strings.notice;

export function ControlsNotice({ state, compact = false, controls = ytControls(), link = ytLink() }: { state: ControlsState; compact?: boolean; controls?: YtControls; link?: YtLink }) {
  const auth = useApp().auth;
  const flow = useYtLink(link).phase;
  const { starting, begin } = useSignIn();
  if (state === "ok") return null;
  if (state === "loading") return <div className={`yt-notice placeholder${compact ? " compact" : ""}`} aria-busy="true" aria-label={n.loading} />;
  const linking = state === "not_linked" || state === "needs_relink";
  const waiting = linking && flow.kind === "waiting";
  let [title, text] = n.states[state];
  if (waiting) [title, text] = [n.finish, n.finishText];
  else if (linking && flow.kind === "failed") text = flow.message;
  const signingIn = starting || auth.status === "signing_in";
  const flowStarting = flow.kind === "starting";
  return (
    <div className={`yt-notice${compact ? " compact" : ""}`} data-state={state}>
      <span className="yt-notice-icon" aria-hidden="true">!</span>
      <div className="yt-notice-words">
        <strong>{title}</strong>
        {!compact && <p role={linking && flow.kind === "failed" ? "alert" : undefined}>{text}</p>}
      </div>
      {state === "signed_out" && (
        <button className="btn small primary" disabled={signingIn} onClick={() => void begin()}>
          {signingIn && <span className="spinner" aria-hidden="true" />}{n.signIn}
        </button>
      )}
      {linking && !waiting && (
        <button className="btn small primary" disabled={flowStarting} onClick={() => void link.connect()}>
          {flowStarting && <span className="spinner" aria-hidden="true" />}{state === "not_linked" ? n.connect : n.turnOn}
        </button>
      )}
      {waiting && (
        <>
          <button className="btn small" onClick={() => void link.reopen()}>{n.openAgain}</button>
          <button className="btn small ghost" onClick={() => link.cancel()}>{n.cancel}</button>
        </>
      )}
      {state === "unknown" && <button className="btn small" onClick={() => void controls.refreshQuota()}>{n.retry}</button>}
    </div>
  );
}

export function ChatBox({ broadcastId, placeholder, controls = ytControls() }: { broadcastId?: string; placeholder?: string; controls?: YtControls }) {
  const s = useYtControls(controls);
  const state = controls.state();
  const [text, setText] = useState("");
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const [sent, setSent] = useState(false);
  const now = useNow(60_000);
  if (state !== "ok") return <ControlsNotice state={state} compact controls={controls} />;
  const view = chatBoxView(s, text, placeholder);
  const send = async () => {
    if (!view.canSend) return;
    const outcome = await controls.sendChat(normalise(text), broadcastId);
    if (outcome.ok) {
      setText("");
      setSent(true);
    } else setRefusal(outcome.refusal);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    // Enter that ends an input method's composition picks the text; it doesn't send.
    if (e.key !== "Enter" || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    void send();
  };
  const line = chatBoxLine(s, { refusal, sent, text, now });
  return (
    <div className="yt-chatbox">
      <div className="yt-chatbox-row">
        <input aria-label={strings.chatBox.label} value={text} placeholder={view.placeholder} disabled={view.disabled} maxLength={CHAT_TYPING_MAX}
          onChange={(e) => { setText(e.target.value); setRefusal(null); setSent(false); }} onKeyDown={onKey} autoComplete="off" />
        {view.left && <span className={`yt-left${view.left.over ? " over" : ""}`}>{view.left.text}</span>}
        <button className="btn small primary" title={strings.chatBox.sendTitle} disabled={!view.canSend} onClick={() => void send()}>{strings.chatBox.send}</button>
      </div>
      <p className={`yt-chatbox-line${refusal ? " bad" : ""}`} role={refusal ? "alert" : undefined}>{line}</p>
    </div>
  );
}

export function AllowanceChip({ controls = ytControls() }: { controls?: YtControls }) {
  const s = useYtControls(controls);
  const now = useNow(60_000);
  if (controls.state() !== "ok" || s.quota === null) return null;
  const chip = allowanceChip(s.quota, now);
  const r = 7, round = 2 * Math.PI * r;
  return (
    <span className="yt-chip" title={chip.title} data-tone={tone(s.quota)}>
      <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
        <circle cx="9" cy="9" r={r} fill="none" stroke="var(--line)" strokeWidth="3" />
        <circle cx="9" cy="9" r={r} fill="none" stroke="currentColor" strokeWidth="3" strokeDasharray={`${chip.fraction * round} ${round}`} transform="rotate(-90 9 9)" />
      </svg>
      {chip.text}
    </span>
  );
}

export function AllowanceDetail({ controls = ytControls() }: { controls?: YtControls }) {
  const s = useYtControls(controls);
  const now = useNow(60_000);
  const state = controls.state();
  const a = strings.allowance;
  if (state !== "ok" || s.quota === null) return <p className="yt-allowance muted">{state === "loading" ? a.checking : a.later}</p>;
  const d = allowanceDetail(s.quota, now);
  return (
    <div className="yt-allowance">
      <div className="yt-allowance-head"><strong>{a.heading}</strong><span>{d.phrase}</span></div>
      <div className="yt-meter" role="presentation"><span style={{ width: `${d.usedWidth}%` }} /></div>
      <p>{d.line}</p>
      <p className="muted">{d.costs}</p>
    </div>
  );
}
