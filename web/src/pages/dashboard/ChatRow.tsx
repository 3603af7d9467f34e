// The chat row: the "Live chat" card with the chat box, the Super Chat earnings and the highlights.
import { memo, useEffect, useState } from "react";
import { nativeApi } from "../../native";
import type { ChatMessage } from "../../native/records";
import { relativeTime } from "../../shell/format";
import { currencyName, formatMoney, updateRates, type Rates } from "../../shell/money";
import { ChatList, StreamTagChip } from "../../live/ChatList";
import { ChatViewPopover, SurfaceEmpty, useChatForSurface, useMentionIdentity } from "../../live/ChatView";
import { unconvertedNote, type Earnings } from "../../live/earnings";
import { ytControls } from "../../live/pageControls";
import { plainText, type StreamTag } from "../../live/chatView";
import { useYtControls } from "../../live/ytControls";
import type { LiveStoreState } from "../../live/store";
import { ChatBox, ControlsNotice } from "./ControlsPieces";
import { chatCardStatus, highlightLabel } from "./view";
import { useNow } from "./useNow";

// The card's list draws only when the chat, its view or the pop-out changes, never on a tick.
export const LiveChatCard = memo(function LiveChatCard({ live }: { live: Pick<LiveStoreState, "state" | "watching" | "popoutOpen" | "channel"> }) {
  const chat = useChatForSurface("dashboard");
  const identity = useMentionIdentity(live.channel);
  const controls = ytControls();
  useYtControls(controls);
  const state = controls.state();
  const [popoutError, setPopoutError] = useState<string | null>(null);
  const popOut = () => {
    setPopoutError(null);
    nativeApi.chatPopoutOpen().catch((err: unknown) => setPopoutError(typeof err === "string" && err ? err : "Couldn't open the chat window."));
  };
  return (
    <section className="card dash-card live-chat-card" data-card="live-chat">
      <header>
        <div><h2>Live chat</h2><span className="muted">{chatCardStatus(live.state, live.watching.length)}</span></div>
        <span className="grow" />
        <ChatViewPopover surface="dashboard" shown={chat.lines.length} total={chat.total} />
        <button className="btn small" onClick={popOut}>{live.popoutOpen ? "Bring pop-out forward" : "Pop out chat"}</button>
        {live.popoutOpen && <button className="btn small ghost" onClick={() => nativeApi.chatPopoutClose().catch(() => undefined)}>Close the chat pop-out</button>}
      </header>
      {popoutError && <p className="live-problem" role="alert">{popoutError}</p>}
      <div className="live-chat-body">
        <ChatList lines={chat.lines} look={chat.look} tags={chat.tags} identity={identity} empty={<SurfaceEmpty surface="dashboard" total={chat.total} />} />
      </div>
      <footer className="live-chat-foot">{state === "ok" ? <ChatBox /> : <ControlsNotice state={state} compact />}</footer>
    </section>
  );
});

const dayOf = (date: string) => {
  const t = Date.parse(date);
  return Number.isFinite(t) ? new Date(t).toLocaleDateString("en-GB", { day: "numeric", month: "short", year: "numeric", timeZone: "UTC" }) : date;
};

function RatesSource({ rates }: { rates: Rates }) {
  const src = rates.source;
  const url = typeof src.url === "string" && /^https:\/\//.test(src.url) ? src.url : null;
  const attribution = typeof src.attribution === "string" && src.attribution !== "" ? src.attribution : null;
  const name = typeof src.name === "string" ? src.name : "";
  const own = src.id === "halvetrix";
  const feeds = typeof src.feeds === "number" ? src.feeds : Array.isArray(src.feeds) ? src.feeds.length : null;
  const linked = (text: string) => (url ? <a href={url} onClick={(e) => { e.preventDefault(); void nativeApi.openExternal(url).catch(() => undefined); }}>{text}</a> : text);
  return (
    <p className="muted dash-rates">
      Rates from {dayOf(rates.date)} · {own ? <>Halvetrix FX{feeds !== null && `, blended from ${feeds} feeds`}{attribution && <> · {linked(attribution)}</>}</> : linked(attribution ?? name)}
    </p>
  );
}

export const EarningsCard = memo(function EarningsCard({ e, rates }: { e: Earnings; rates: Rates }) {
  const [open, setOpen] = useState(false);
  useEffect(() => void updateRates(), []);
  const keep = 100 - e.share;
  const largest = Math.max(1, ...e.lines.map((l) => l.local ?? 0));
  const note = unconvertedNote(e);
  return (
    <section className="card dash-card dash-earnings" data-card="earnings">
      <div className="dash-card-head">
        <div><h2>Super Chat earnings</h2><p className="muted">Since you started watching · in {currencyName(e.currency)}</p></div>
        <a className="chip" href="/settings/#currency" title="Currency and YouTube's share">{e.currency}</a>
      </div>
      <div className="dash-money">
        <div><span className="muted">Paid by viewers</span><strong data-figure="gross">{formatMoney(e.gross, e.currency, e.approximate)}</strong></div>
        <div><span className="muted">You keep</span><strong data-figure="net">{formatMoney(e.net, e.currency, e.approximate)}</strong></div>
      </div>
      <div className="dash-split" role="img" aria-label={`You keep ${keep}%, YouTube keeps ${e.share}%`}>
        <span className="you" style={{ width: `${keep}%` }} /><span className="yt" style={{ width: `${e.share}%` }} />
      </div>
      <div className="dash-split-legend muted"><span>You {keep}%</span><span>YouTube {e.share}%</span></div>
      <p>{e.count === 0 ? "No Super Chats yet" : `${e.count.toLocaleString("en-US")} ${e.count === 1 ? "paid message" : "paid messages"}`}</p>
      {e.lines.length > 0 && (
        <>
          <button className="btn small ghost" aria-expanded={open} onClick={() => setOpen(!open)}>{open ? `Hide (${e.lines.length})` : `By currency (${e.lines.length})`}</button>
          {open && (
            <ul className="dash-currencies">
              {e.lines.map((l) => (
                <li key={l.currency}>
                  <span className="code">{l.currency}</span>
                  <span>{formatMoney(l.amount, l.currency)}</span>
                  <span className="muted">{l.currency === e.currency ? "" : l.local === null ? "no rate" : formatMoney(l.local, e.currency, true)}</span>
                  <span className="dash-bar"><span style={{ width: `${l.local === null ? 0 : Math.max(3, (100 * l.local) / largest)}%` }} /></span>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      {note && <p className="dash-problem">{note}</p>}
      <p className="muted">YouTube keeps {e.share}% of Super Chats, Super Stickers and memberships.</p>
      {e.approximate && <RatesSource rates={rates} />}
    </section>
  );
});

const KIND_ICON: Partial<Record<ChatMessage["kind"], string>> = { superChat: "💬", superSticker: "🏷️", member: "⭐", milestone: "🎉", gift: "🎁", jewel: "💎" };

export const HighlightsCard = memo(function HighlightsCard({ highlights, tags }: { highlights: ChatMessage[]; tags: Map<string, StreamTag> | null }) {
  const now = useNow(15_000);
  const newest = [...highlights].reverse();
  return (
    <section className="card dash-card dash-highlights" data-card="highlights">
      <div className="dash-card-head"><div><h2>Highlights</h2><p className="muted">Super Chats, new members and gifts</p></div></div>
      {newest.length === 0 ? (
        <div className="dash-empty"><strong>Nothing yet</strong><p className="muted">Super Chats, new members and gifts are kept here.</p></div>
      ) : (
        <ul className="dash-rows">
          {newest.map((m) => {
            const tag = tags?.get(m.streamId);
            const text = plainText(m.parts).trim();
            return (
              <li key={`${m.streamId}/${m.id}`} className="dash-highlight">
                <span aria-hidden="true">{KIND_ICON[m.kind] ?? "•"}</span>
                <span className="dash-row-words">
                  <span><strong>{m.author.name}</strong> <span className="muted">{relativeTime(m.ts, now)}</span> {tag && <StreamTagChip tag={tag} compact />}</span>
                  <span className="dash-label">{highlightLabel(m)}</span>
                  {text && <span>{text}</span>}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
});
