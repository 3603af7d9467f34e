// The chat list: lines of every kind with their authors, badges, emoji, amounts and mentions,
// kept at the newest line. Everything from the chat is drawn as text nodes; pictures load only
// from https addresses, without a referrer.
import { memo, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import type { AuthorInfo, ChatMessage, MessagePart } from "../native/records";
import {
  authorKey, DEFAULT_LOOK, mayMention, mentionsMe, splitMentions,
  type AuthorDecoration, type ChatLook, type MentionIdentity, type StreamTag,
} from "./chatView";
import { ENTER_DELAY_CAP_MS, lineKey } from "./store";
import { useBadges } from "./badges";
import { strings } from "./strings";
import "./chat.css";

// Only https pictures: anything else (http, data:, javascript:, a relative path) is refused.
export function httpsOnly(url: string | null | undefined): string | null {
  if (typeof url !== "string") return null;
  try {
    return new URL(url).protocol === "https:" ? url : null;
  } catch {
    return null;
  }
}
const HEX = /^#[0-9a-fA-F]{6}$/;
const colorOr = (value: string | undefined, fallback: string) => (value !== undefined && HEX.test(value) ? value : fallback);

// The application's right-click menu finds the line under the pointer through these.
const rows = new WeakMap<Element, ChatMessage>();
export function chatLineAt(target: Element | null): ChatMessage | null {
  const row = target?.closest("[data-chat-row]");
  return row ? rows.get(row) ?? null : null;
}

export type AiNote = { translation?: { text: string; language: string }; flag?: { category: string; reason: string; dismissed: boolean } };

type RowProps = {
  line: ChatMessage;
  look: ChatLook;
  tag: StreamTag | undefined;
  identity: MentionIdentity | null;
  marks: AuthorDecoration[] | undefined;
  note: AiNote | undefined;
};

function Picture({ src, alt, className, size, fallback }: { src: string | null; alt: string; className: string; size?: number; fallback?: ReactNode }) {
  const [failed, setFailed] = useState(false);
  if (src === null || failed) return <>{fallback ?? null}</>;
  return <img className={className} src={src} alt={alt} title={alt || undefined} width={size} height={size} loading="lazy"
    referrerPolicy="no-referrer" draggable={false} onError={() => setFailed(true)} />;
}

function Avatar({ author, look }: { author: AuthorInfo; look: ChatLook }) {
  if (!look.avatars) return null;
  const size = Math.round(look.textSize * (look.compact ? 1.45 : 1.85));
  const letter = [...author.name.replace(/^@/, "")][0]?.toUpperCase() ?? "?";
  const placeholder = (
    <span className="chat-avatar placeholder" style={{ width: size, height: size, fontSize: Math.max(8, 0.42 * size) }} aria-hidden="true">{letter}</span>
  );
  return <Picture className="chat-avatar" src={httpsOnly(author.avatar)} alt="" size={size} fallback={placeholder} />;
}

export function MemberBadge({ author }: { author: AuthorInfo }) {
  const label = author.memberLabel || strings.member;
  const shield = <span className="chat-icon shield" role="img" aria-label={label} title={label}>{"\u{1F6E1}"}</span>;
  return <Picture className="chat-member-badge" src={httpsOnly(author.memberBadge)} alt={label} fallback={shield} />;
}

export function StreamTagChip({ tag, compact = false }: { tag: StreamTag; compact?: boolean }) {
  const style = { "--tag": tag.color } as CSSProperties;
  return (
    <span className={`chat-tag${compact ? " compact" : ""}`} style={style} title={tag.label}>
      <span className="chat-tag-dot" aria-hidden="true" />
      <span className={compact ? "sr-only" : "chat-tag-label"}>{tag.label}</span>
    </span>
  );
}

function Marks({ marks }: { marks: AuthorDecoration[] | undefined }) {
  if (!marks) return null;
  return (
    <>
      {marks.map((d, i) =>
        d.badge !== undefined ? (
          <span key={i} className={`chat-decor${d.color ? "" : " violet"}`} title={d.title}
            style={d.color ? { color: d.color, background: d.color + "22" } : undefined}>{d.badge}</span>
        ) : (
          <span key={i} className="chat-decor-dot" title={d.title} style={{ background: d.color }} />
        ),
      )}
    </>
  );
}

function AuthorName({ author, look, marks }: { author: AuthorInfo; look: ChatLook; marks: AuthorDecoration[] | undefined }) {
  const tone = author.owner ? "owner" : author.moderator ? "mod" : author.member ? "member" : "plain";
  return (
    <span className="chat-author-wrap">
      <span className={`chat-author ${tone}`} title={author.memberLabel ?? undefined}>{author.name}</span>
      {look.badges && author.owner && <span className="chat-icon crown" role="img" aria-label={strings.owner} title={strings.owner}>{"\u{1F451}"}</span>}
      {look.badges && author.moderator && <span className="chat-icon mod" role="img" aria-label={strings.moderator} title={strings.moderator}>{"\u{1F527}"}</span>}
      {look.badges && author.verified && <span className="chat-icon verified" role="img" aria-label={strings.verified} title={strings.verified}>{"\u2714"}</span>}
      {look.badges && author.member && !author.owner && <MemberBadge author={author} />}
      <Marks marks={marks} />
    </span>
  );
}

function Run({ text, identity, mentions }: { text: string; identity: MentionIdentity | null; mentions: boolean }) {
  if (!mentions || !mayMention(text, identity)) return <>{text}</>;
  return (
    <>
      {splitMentions(text, identity).map((s, i) =>
        s.t === "text" ? <span key={i}>{s.text}</span> : <span key={i} className={`chat-mention${s.me ? " me" : ""}`}>{s.text}</span>,
      )}
    </>
  );
}

function Message({ parts, identity, look }: { parts: MessagePart[]; identity: MentionIdentity | null; look: ChatLook }) {
  return (
    <span className="chat-text">
      {parts.map((p, i) =>
        p.t === "text" ? (
          <Run key={i} text={p.text} identity={identity} mentions={look.mentions} />
        ) : (
          <Picture key={i} className="chat-emoji" src={httpsOnly(p.url)} alt={p.label} fallback={<span>{p.label}</span>} />
        ),
      )}
    </span>
  );
}

// One formatter for every row: building one per line costs more than drawing the line.
const TIME = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
const clock = (ts: number) => TIME.format(ts);
const cut = (text: string, n: number) => [...text].slice(0, n).join("");

function Notes({ note }: { note: AiNote | undefined }) {
  if (!note) return null;
  return (
    <>
      {note.flag && !note.flag.dismissed && (
        <span className="chat-flag" title={note.flag.reason}>{cut(`${note.flag.category} · ${note.flag.reason}`, 80)}</span>
      )}
      {note.translation && <span className="chat-translation">{cut(note.translation.text, 80)} ({note.translation.language})</span>}
    </>
  );
}

function PaidCard({ line, look, tag, identity, marks }: RowProps) {
  const color = colorOr(line.color, "#00b8d4");
  const ink = colorOr(line.textColor, "#000000");
  const sticker = look.compact ? null : httpsOnly(line.image);
  return (
    <div className="chat-paid" style={{ borderColor: `color-mix(in srgb, ${color} 60%, transparent)` }}>
      <div className="chat-paid-head" style={{ background: color, color: ink }}>
        <Avatar author={line.author} look={look} />
        <span className="chat-paid-name">{line.author.name}</span>
        <Marks marks={marks} />
        {tag && <StreamTagChip tag={tag} compact />}
        <span className="chat-amount">{line.amountText ?? ""}</span>
      </div>
      {sticker !== null && <div className="chat-sticker"><Picture className="chat-sticker-img" src={sticker} alt={strings.sticker} size={80} /></div>}
      {line.parts.length > 0 && (
        <div className="chat-paid-body" style={{ background: `color-mix(in srgb, ${color} 16%, var(--bg-1))` }}>
          <Message parts={line.parts} identity={identity} look={look} />
        </div>
      )}
    </div>
  );
}

function EventRow({ line, look, tag, identity, marks }: RowProps) {
  const tone = line.kind === "member" || line.kind === "milestone" ? "green" : line.kind === "jewel" ? "fuchsia" : "violet";
  const picture = look.compact ? null : httpsOnly(line.image);
  return (
    <div className={`chat-event ${tone}`}>
      <span className="chat-event-mark">
        {line.kind === "member" || line.kind === "milestone" ? <MemberBadge author={line.author} /> : <span className="chat-icon gift" aria-hidden="true">{"\u{1F381}"}</span>}
      </span>
      <div className="chat-event-body">
        <div>
          {tag && <StreamTagChip tag={tag} compact={look.compact} />}
          <span className="chat-event-name">{line.author.name}</span>
          <Marks marks={marks} />
          {" "}
          <span className="chat-headline">{line.headline ?? ""}</span>
          {picture !== null && <Picture className="chat-event-img" src={picture} alt="" size={24} />}
        </div>
        {line.parts.length > 0 && <div><Message parts={line.parts} identity={identity} look={look} /></div>}
      </div>
    </div>
  );
}

function TextLine({ line, look, tag, identity, marks, note }: RowProps) {
  return (
    <div className="chat-line">
      <Avatar author={line.author} look={look} />
      <p>
        {tag && <StreamTagChip tag={tag} compact={look.compact} />}
        {look.timestamps && <time className="chat-time">{clock(line.ts)}</time>}
        <AuthorName author={line.author} look={look} marks={marks} />
        {" "}
        <Message parts={line.parts} identity={identity} look={look} />
        <Notes note={note} />
      </p>
    </div>
  );
}

const Row = memo(function Row(props: RowProps) {
  const { line, look, identity } = props;
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (ref.current) rows.set(ref.current, line);
  }, [line]);
  const paid = line.kind === "superChat" || line.kind === "superSticker";
  const event = line.kind === "member" || line.kind === "milestone" || line.kind === "gift" || line.kind === "giftReceived" || line.kind === "jewel";
  const pinged = line.kind === "text" && !line.author.owner && look.mentions && mentionsMe(line.parts, identity);
  // Lines whose delay reached the cap come in a burst larger than the entrance can spread: they are
  // the newest on screen and show at once, so a burst never leaves the visible list blank.
  const enters = line.enter !== undefined && line.enter < ENTER_DELAY_CAP_MS;
  const style = enters ? ({ animationDelay: `${line.enter}ms` } as CSSProperties) : undefined;
  return (
    <div ref={ref} data-chat-row="" className={`chat-row${look.compact ? " compact" : ""}${pinged ? " pinged" : ""}${enters ? " enter" : ""}`} style={style}>
      {paid ? <PaidCard {...props} /> : event ? <EventRow {...props} /> : <TextLine {...props} />}
    </div>
  );
});

export type ChatListProps = {
  lines: ChatMessage[];
  look?: ChatLook;
  empty?: ReactNode;
  tags?: Map<string, StreamTag> | null;
  identity?: MentionIdentity | null;
  // The plugins' marks by viewer key; the page's badge table when left out.
  decorations?: Map<string, AuthorDecoration[]>;
  notes?: Map<string, AiNote>;
};

const STUCK_PX = 48;

export function ChatList({ lines, look = DEFAULT_LOOK, empty, tags, identity = null, decorations: given, notes }: ChatListProps) {
  const badges = useBadges();
  const decorations = given ?? badges;
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const stuck = useRef(true);
  const lastTop = useRef(0);
  const lastKey = useRef<string | null>(null);
  const [unseen, setUnseen] = useState(0);
  const toBottom = (smooth = false) => {
    const el = scroller.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: smooth ? "smooth" : "auto" });
  };

  // While the streamer reads older lines, the first row in view keeps its place on screen: lines
  // that leave at the top or rows that change height above it would otherwise move the text away.
  const reading = useRef<{ row: Element; offset: number } | null>(null);
  const markReading = () => {
    const el = scroller.current;
    const rowsEl = content.current;
    reading.current = null;
    if (!el || !rowsEl || stuck.current) return;
    const top = el.getBoundingClientRect().top;
    const list = rowsEl.children;
    let lo = 0;
    let hi = list.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid].getBoundingClientRect().bottom > top) hi = mid;
      else lo = mid + 1;
    }
    const row = list[lo];
    if (row) reading.current = { row, offset: row.getBoundingClientRect().top - top };
  };
  const keepReading = () => {
    const el = scroller.current;
    const r = reading.current;
    if (!el || !r || stuck.current) return;
    if (!r.row.isConnected) return markReading();
    const moved = r.row.getBoundingClientRect().top - el.getBoundingClientRect().top - r.offset;
    if (Math.abs(moved) >= 1) {
      el.scrollTop += moved;
      lastTop.current = el.scrollTop;
    }
  };

  useLayoutEffect(() => {
    keepReading();
    const before = lastKey.current;
    const at = before === null ? -1 : lines.findIndex((m) => lineKey(m) === before);
    const added = at < 0 ? lines.length : lines.length - 1 - at;
    lastKey.current = lines.length > 0 ? lineKey(lines[lines.length - 1]) : null;
    if (added <= 0) return;
    if (stuck.current) toBottom();
    else setUnseen((n) => n + added);
  }, [lines]);

  useLayoutEffect(() => {
    if (stuck.current) toBottom();
  }, [look.textSize, look.compact, look.avatars]);

  // Rows take their real height only once laid out, and pictures and fonts arrive later still:
  // while stuck, every change of the content's or the list's size goes back to the bottom.
  useLayoutEffect(() => {
    const el = scroller.current;
    const inner = content.current;
    if (!el || !inner || typeof ResizeObserver === "undefined") return;
    const follow = new ResizeObserver(() => {
      if (stuck.current) toBottom();
      else keepReading();
    });
    follow.observe(el);
    follow.observe(inner);
    return () => follow.disconnect();
  }, [lines.length === 0]);

  // Only the streamer leaves the bottom, by scrolling up: a scroll event that layout brings (the
  // window made smaller, rows wrapping anew, WebKit's own clamping) moves nothing up and keeps it.
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const near = el.scrollHeight - el.scrollTop - el.clientHeight < STUCK_PX;
    const up = el.scrollTop < lastTop.current - 1;
    lastTop.current = el.scrollTop;
    if (near) stuck.current = true;
    else if (up) stuck.current = false;
    if (stuck.current) setUnseen(0);
    markReading();
  };

  useEffect(() => {
    if (lines.length === 0) setUnseen(0);
  }, [lines.length]);

  const mentionSlot = look.mentions ? identity : null;
  return (
    <div className="chat-list" style={{ fontSize: look.textSize }}>
      <div ref={scroller} className="chat-scroll" role="log" aria-live="off" aria-label={strings.log} onScroll={onScroll}>
        {lines.length === 0 ? (
          <div className="chat-empty">{empty}</div>
        ) : (
          <div ref={content} className="chat-rows">
            {lines.map((line) => {
              const key = lineKey(line);
              return (
                <Row key={key} line={line} look={look} tag={tags?.get(line.streamId)} identity={mentionSlot}
                  marks={decorations?.get(authorKey(line.author.id, line.author.name))} note={notes?.get(key)} />
              );
            })}
          </div>
        )}
      </div>
      {unseen > 0 && (
        <button className="chat-new" onClick={() => { toBottom(true); stuck.current = true; setUnseen(0); }}>
          {strings.newLines(unseen)}
        </button>
      )}
    </div>
  );
}
