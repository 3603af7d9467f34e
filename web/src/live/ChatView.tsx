// A surface's chat: its lines filtered by its view, its look and tags, the empty states and the
// "Filter and view" popover that edits the view.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from "react";
import type { ChatMessage, LiveState } from "../native/records";
import {
  activeFilterCount, chatViewActions, DEFAULTS, filterChat, GROUPS, lookOf, mentionIdentity, sameView, streamTags, tagInputs,
  TEXT_MAX, TEXT_MIN, useChatViews, type ChatLook, type ChatViewSettings, type From, type MentionIdentity, type StreamTag, type Surface,
} from "./chatView";
import { useLive, type ChannelRecord } from "./store";
import { strings } from "./strings";
import { getPreview, usePreview, type Preview } from "../shell/preview";

const p = strings.popover;

// The followed streams' tags, recomputed only when the (video id, name) pairs change.
export function useStreamTags(watching: LiveState[]): Map<string, StreamTag> | null {
  const inputs = tagInputs(watching);
  const signature = JSON.stringify(inputs);
  return useMemo(() => streamTags(inputs), [signature]);
}

// Whose name pings: the connected channel's, else, in preview mode, the sample profile's.
export function surfaceIdentity(channel: ChannelRecord | null, preview: Pick<Preview, "enabled" | "profileName"> = getPreview()): MentionIdentity | null {
  return mentionIdentity(channel, channel === null && preview.enabled ? { name: preview.profileName } : null);
}

export function useMentionIdentity(channel: ChannelRecord | null): MentionIdentity | null {
  const { enabled, profileName } = usePreview();
  return useMemo(() => surfaceIdentity(channel, { enabled, profileName }), [channel, enabled, profileName]);
}

export type SurfaceChat = { lines: ChatMessage[]; total: number; look: ChatLook; tags: Map<string, StreamTag> | null; view: ChatViewSettings };

export function useChatForSurface(surface: Surface): SurfaceChat {
  const live = useLive();
  const store = useChatViews();
  const view = store.views[surface];
  const filter = store.live[surface];
  const lines = useMemo(() => filterChat(live.items, view, filter), [live.items, view, filter]);
  const look = useMemo(() => lookOf(view), [view]);
  const tags = useStreamTags(live.watching);
  return { lines, total: live.items.length, look, tags: view.streamTags ? tags : null, view };
}

export function EmptyMessage({ title, text, action }: { title: string; text: string; action?: { label: string; run: () => void } }) {
  return (
    <div className="chat-empty-message">
      <div className="chat-empty-title">{title}</div>
      <div className="chat-empty-text">{text}</div>
      {action && <button className="btn small" onClick={action.run}>{action.label}</button>}
    </div>
  );
}

export function chatEmptyState(state: LiveState): { title: string; text: string } {
  const e = strings.empty;
  const row = state.phase === "idle" ? e.idle : state.chat === "unavailable" ? e.unavailable : state.chat === "off" ? e.off
    : state.chat === "connecting" ? e.connecting : state.chat === "limited" ? e.limited : e.quiet;
  const noted = state.phase !== "idle" && (state.chat === "unavailable" || state.chat === "off" || state.chat === "limited");
  return { title: row[0], text: noted && state.chatNote ? state.chatNote : row[1] };
}

export function ChatEmpty() {
  const live = useLive();
  const m = chatEmptyState(live.state);
  return <EmptyMessage title={m.title} text={m.text} />;
}

export function FilterEmpty({ surface, total }: { surface: Surface; total: number }) {
  return <EmptyMessage title={strings.filtered} text={strings.hiddenLines(total)}
    action={{ label: strings.showEverything, run: () => chatViewActions.clearFilters(surface) }} />;
}

// What a surface shows with no lines: the filter's message when lines exist, else the chat state's.
export function SurfaceEmpty({ surface, total }: { surface: Surface; total: number }) {
  return total > 0 ? <FilterEmpty surface={surface} total={total} /> : <ChatEmpty />;
}

function Switch({ label, on, set }: { label: string; on: boolean; set: (on: boolean) => void }) {
  return (
    <label className="chat-switch">
      <input type="checkbox" role="switch" checked={on} onChange={(e) => set(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

const PANEL_WIDTH = 300;
const PANEL_HEIGHT = 560;
const PANEL_MARGIN = 8;

// Where the panel opens: aligned to the trigger's end, moved and narrowed as far as it takes to stay
// inside the window, as high as the room below the trigger allows.
export function panelPlace(trigger: { right: number; bottom: number }, win: { width: number; height: number }): CSSProperties {
  const width = Math.max(0, Math.min(PANEL_WIDTH, win.width - 2 * PANEL_MARGIN));
  const left = Math.max(PANEL_MARGIN, Math.min(trigger.right - width, win.width - PANEL_MARGIN - width));
  const top = trigger.bottom + 6;
  const maxHeight = Math.max(120, Math.min(PANEL_HEIGHT, win.height - top - PANEL_MARGIN));
  return { position: "fixed", left, top, right: "auto", width, maxHeight };
}

function usePanelPlace(open: boolean, box: RefObject<HTMLDivElement | null>): CSSProperties | undefined {
  const [place, setPlace] = useState<CSSProperties>();
  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const trigger = box.current?.getBoundingClientRect();
      if (trigger) setPlace(panelPlace(trigger, { width: innerWidth, height: innerHeight }));
    };
    measure();
    addEventListener("resize", measure);
    return () => removeEventListener("resize", measure);
  }, [open, box]);
  return open ? place : undefined;
}

export function ChatViewPopover({ surface, shown, total, bare = false, iconOnly = false }: { surface: Surface; shown: number; total: number; bare?: boolean; iconOnly?: boolean }) {
  const store = useChatViews();
  const live = useLive();
  const view = store.views[surface];
  const filter = store.live[surface];
  const tags = useStreamTags(live.watching);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const panelId = useId();
  const n = activeFilterCount(view, filter);
  const update = (changes: Partial<ChatViewSettings>) => chatViewActions.update(surface, changes);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => { if (box.current && !box.current.contains(e.target as Node)) setOpen(false); };
    const esc = (e: KeyboardEvent) => { if (e.key === "Escape") setOpen(false); };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", esc);
    return () => { document.removeEventListener("mousedown", away); document.removeEventListener("keydown", esc); };
  }, [open]);
  const place = usePanelPlace(open, box);
  const changed = !sameView(view, DEFAULTS[surface]) || n > 0;
  return (
    <div className="chat-popover-box" ref={box}>
      <button className={bare ? "icon-button chat-filter-bare" : "btn small chat-filter"} title={p.tooltip} aria-label={p.name(n)}
        aria-expanded={open} aria-controls={panelId} onClick={() => setOpen(!open)}>
        <svg className="icon" width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} aria-hidden="true"><path d="M4 5h16l-6 7v6l-4 2v-8z" /></svg>
        {!bare && !iconOnly && <span>{p.filter}</span>}
        {n > 0 && <span className="chat-filter-count">{n}</span>}
      </button>
      {open && (
        <div id={panelId} className="chat-popover" role="dialog" aria-label={p.tooltip} style={place}>
          <div className="chat-search">
            <input type="search" placeholder={p.search} aria-label={p.searchName} value={filter.search}
              onChange={(e) => chatViewActions.setSearch(surface, e.target.value)} />
            {filter.search !== "" && <button className="icon-button" aria-label={p.clearSearch} onClick={() => chatViewActions.setSearch(surface, "")}>×</button>}
          </div>
          <section><h3>{p.text}</h3>
            <div className="chat-size"><span className="small-a">A</span>
              <input type="range" min={TEXT_MIN} max={TEXT_MAX} step={1} aria-label={p.textSize} value={view.textSize}
                onChange={(e) => update({ textSize: Number(e.target.value) })} /><span className="large-a">A</span></div>
            <div className="chat-size-sample" style={{ fontSize: view.textSize }}><span className="chat-mention">@Viewer</span>{p.sample(view.textSize).join("")}</div>
          </section>
          <section><h3>{p.look}</h3>
            <Switch label={p.compact} on={view.compact} set={(v) => update({ compact: v })} />
            <Switch label={p.badges} on={view.badges} set={(v) => update({ badges: v })} />
            <Switch label={p.mentions} on={view.mentions} set={(v) => update({ mentions: v })} />
            <Switch label={p.avatars} on={view.avatars} set={(v) => update({ avatars: v })} />
            <Switch label={p.timestamps} on={view.timestamps} set={(v) => update({ timestamps: v })} />
            {tags !== null && <Switch label={p.streamTags} on={view.streamTags} set={(v) => update({ streamTags: v })} />}
          </section>
          <section><h3>{p.show}</h3>
            <div className="chat-kinds" role="group" aria-label={p.kinds}>
              {GROUPS.map((g) => (
                <button key={g} className={`chip${view.show[g] ? " on" : ""}`} aria-pressed={view.show[g]}
                  onClick={() => chatViewActions.setShow(surface, g, !view.show[g])}>{p.groups[g]}</button>
              ))}
            </div>
          </section>
          <section>
            <label className="chat-from">{p.from}
              <select value={view.from} onChange={(e) => update({ from: e.target.value as From })}>
                {(["everyone", "members", "mods"] as From[]).map((f) => <option key={f} value={f}>{p.fromChoices[f]}</option>)}
              </select>
            </label>
            <Switch label={p.hideCommands} on={view.hideCommands} set={(v) => update({ hideCommands: v })} />
            <Switch label={p.hideLinks} on={view.hideLinks} set={(v) => update({ hideLinks: v })} />
          </section>
          {tags !== null && (
            <section><h3>{p.streams}</h3>
              {[...tags.values()].map((t) => {
                const label = t.label || t.id;
                return (
                  <label key={t.id} className="chat-switch">
                    <input type="checkbox" role="switch" aria-label={p.showStream(label)} checked={!filter.hiddenStreams.includes(t.id)}
                      onChange={(e) => chatViewActions.toggleStream(surface, t.id, !e.target.checked)} />
                    <span>{label}</span>
                  </label>
                );
              })}
            </section>
          )}
          <footer className="chat-popover-foot">
            <span className="chat-popover-status">{p.status(shown, total)}</span>
            {n > 0 && <button className="btn small" onClick={() => chatViewActions.clearFilters(surface)}>{strings.showEverything}</button>}
            <button className="btn small" disabled={!changed} onClick={() => chatViewActions.reset(surface)}>{p.reset}</button>
          </footer>
        </div>
      )}
    </div>
  );
}
