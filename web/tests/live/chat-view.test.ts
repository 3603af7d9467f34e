// The rules behind the chat list: stored views, filters, stream tags, mentions, author marks,
// and the page's copies of the stream-link rule and the developer links.
import { beforeEach, describe, expect, it } from "vitest";
import {
  activeFilterCount, authorKey, chatViewActions, chatViews, cleanChatView, DEFAULTS, emptyFilter, filterChat, gatherDecorations, holdsLink,
  loadChatViews, mentionIdentity, mentionsMe, resetChatViewsForTests, splitMentions, streamTags, type ChatViewSettings,
} from "../../src/live/chatView";
import { httpsOnly } from "../../src/live/ChatList";
import { chatEmptyState, surfaceIdentity } from "../../src/live/ChatView";
import { previewActions } from "../../src/shell/preview";
import { readDevLinks } from "../../src/live/devLinks";
import { CHANNEL_LINK, NOT_A_STREAM, PASTE_STREAM, parseStreamLink } from "../../src/live/streamLinks";
import { author, line, live, PageStorage } from "./lines";

beforeEach(() => {
  Object.assign(globalThis, { localStorage: new PageStorage() });
  resetChatViewsForTests();
});

const view = (over: Partial<ChatViewSettings> = {}) => ({ ...DEFAULTS.dashboard, ...over });

describe("stored chat views", () => {
  it("clean every key against the surface's defaults", () => {
    const table: [unknown, Partial<ChatViewSettings>][] = [
      [{ textSize: 30 }, { textSize: 24 }],
      [{ textSize: 10.4 }, { textSize: 11 }],
      [{ textSize: 17.5 }, { textSize: 18 }],
      [{ textSize: "big" }, { textSize: 13 }],
      [{ textSize: Infinity }, { textSize: 13 }],
      [{ compact: "yes", from: "nobody", show: { paid: false, chat: 1 } }, { compact: true, from: "everyone", show: { chat: true, paid: false, members: true, gifts: true } }],
      [[1, 2], {}],
      [null, {}],
    ];
    for (const [value, want] of table) expect([value, cleanChatView(value, DEFAULTS.popout)]).toEqual([value, { ...DEFAULTS.popout, ...want }]);
    expect(cleanChatView({ extra: 1 }, DEFAULTS.dashboard)).not.toHaveProperty("extra");
  });

  it("load a stored text size of 30 as 24, and a broken record as the defaults", () => {
    localStorage.setItem("hx.chatview", JSON.stringify({ state: { views: { dashboard: { textSize: 30 }, popout: "x" } }, version: 1 }));
    expect(chatViews().views.dashboard.textSize).toBe(24);
    expect(chatViews().views.popout).toEqual(DEFAULTS.popout);
    expect(loadChatViews("{not json").views).toEqual({ dashboard: DEFAULTS.dashboard, popout: DEFAULTS.popout });
  });

  it("save only the views; clearing the filters keeps the look, reset brings the defaults", () => {
    chatViewActions.update("popout", { textSize: 20, from: "mods", hideLinks: true });
    chatViewActions.setShow("popout", "gifts", false);
    chatViewActions.setSearch("popout", "ann");
    chatViewActions.toggleStream("popout", "aaaaaaaaaaa", true);
    chatViewActions.toggleStream("popout", "bbbbbbbbbbb", true);
    chatViewActions.toggleStream("popout", "aaaaaaaaaaa", false);
    expect(chatViews().live.popout).toEqual({ search: "ann", hiddenStreams: ["bbbbbbbbbbb"] });
    expect(activeFilterCount(chatViews().views.popout, chatViews().live.popout)).toBe(5);
    const saved = JSON.parse(localStorage.getItem("hx.chatview") ?? "null");
    expect([saved.version, Object.keys(saved.state), saved.state.views.popout.textSize]).toEqual([1, ["views"], 20]);
    chatViewActions.clearFilters("popout");
    expect([chatViews().views.popout, chatViews().live.popout]).toEqual([{ ...DEFAULTS.popout, textSize: 20 }, emptyFilter()]);
    chatViewActions.update("popout", { compact: false });
    chatViewActions.toggleStream("popout", "aaaaaaaaaaa", true);
    chatViewActions.reset("popout");
    expect([chatViews().views.popout, chatViews().live.popout]).toEqual([DEFAULTS.popout, emptyFilter()]);
  });
});

describe("filtering", () => {
  const lines = [
    line("owner", { author: author({ name: "Owen", owner: true }) }),
    line("mod", { author: author({ name: "Moe", moderator: true }) }),
    line("member", { author: author({ name: "Mia", member: true }) }),
    line("cmd", { text: "  !points" }),
    line("www", { text: "see www.x" }),
    line("gg", { text: "join ab.gg now" }),
    line("txt", { text: "notes.txt is here" }),
    line("paidcmd", { kind: "superChat", amountText: "$5.00", text: "!hype", author: author({ name: "Ann" }) }),
    line("annline", { author: author({ name: "Ann" }), text: "hello" }),
    line("gift", { kind: "gift", headline: "Gifted 5", parts: [] }),
  ];
  it("keeps the lines each rule allows", () => {
    const table: [Partial<ChatViewSettings>, string, string[]][] = [
      [{ from: "mods" }, "", ["owner", "mod"]],
      [{ from: "members" }, "", ["owner", "mod", "member"]],
      [{ hideCommands: true }, "", ["owner", "mod", "member", "www", "gg", "txt", "paidcmd", "annline", "gift"]],
      [{ hideLinks: true }, "", ["owner", "mod", "member", "cmd", "txt", "paidcmd", "annline", "gift"]],
      [{}, "ann 5", ["paidcmd"]],
      [{ show: { chat: false, paid: true, members: true, gifts: false } }, "", ["paidcmd"]],
    ];
    for (const [over, search, want] of table)
      expect([over, search, filterChat(lines, view(over), { search, hiddenStreams: [] }).map((m) => m.id)]).toEqual([over, search, want]);
  });

  it("hands back the same list when nothing filters, and hides streams", () => {
    expect(filterChat(lines, view(), { search: "  ", hiddenStreams: [] })).toBe(lines);
    expect(filterChat([line("a"), line("b", { streamId: "other000001" })], view(), { search: "", hiddenStreams: ["liveVideo01"] }).map((m) => m.id)).toEqual(["b"]);
  });

  it("tells links from words", () => {
    const table: [string, boolean][] = [["www.a", true], ["http://x", true], ["HTTPS://X", true], ["go to ab.gg", true], ["it.tv.", true],
      ["notes.txt", false], ["www.", false], ["a.com", false], ["x-y.io", true]];
    for (const [text, want] of table) expect([text, holdsLink(text)]).toEqual([text, want]);
  });
});

describe("stream tags", () => {
  it("label two channels named Ann apart with the first two colours; one stream gets none", () => {
    const tags = streamTags([{ videoId: "aaaaaaaaaaa", name: "Ann" }, { videoId: "bbbbbbbbbbb", name: " Ann " }, { videoId: "ccccccccccc", name: "" }]);
    expect(tags && [...tags.values()]).toEqual([
      { id: "aaaaaaaaaaa", label: "Ann", color: "#6d8dff" },
      { id: "bbbbbbbbbbb", label: "Ann #2", color: "#ff8a5c" },
      { id: "ccccccccccc", label: "ccccccccccc", color: "#2ec4a6" },
    ]);
    expect(streamTags([{ videoId: "aaaaaaaaaaa", name: "Ann" }])).toBeNull();
  });
});

describe("mentions", () => {
  const ann = mentionIdentity({ name: "Ann Stream", handle: "@Ann" });
  it("mark @-mentions without a trailing full stop, and mentions of you", () => {
    expect(splitMentions("hi @Ann.", ann)).toEqual([{ t: "text", text: "hi " }, { t: "mention", text: "@Ann", me: true }, { t: "text", text: "." }]);
    expect(splitMentions("hi @Bob-", null)).toEqual([{ t: "text", text: "hi " }, { t: "mention", text: "@Bob", me: false }, { t: "text", text: "-" }]);
    expect(splitMentions("mail a@b.c", ann)).toEqual([{ t: "text", text: "mail a@b.c" }]);
  });

  it("find the bare handle only as a word of its own", () => {
    const table: [string, boolean][] = [["ann!", true], ["annual", false], ["x.ann", false], ["ann.b", false], ["@anna", false], ["ann.", true], ["hey ANN", true]];
    for (const [text, want] of table) expect([text, mentionsMe([{ t: "text", text }], ann)]).toEqual([text, want]);
  });

  it("need an identity of at least two characters; a handle of three gives the bare word", () => {
    expect(mentionIdentity(null)).toBeNull();
    expect(mentionIdentity({ name: " ", handle: "@a" })).toBeNull();
    expect(mentionIdentity({ name: "Ｂｏ", handle: "@Bo" })).toEqual({ tags: new Set(["bo"]), words: new Set() });
    expect(mentionIdentity(null, { name: "Sam Preview" })).toEqual({ tags: new Set(["sampreview"]), words: new Set(["sampreview"]) });
  });
});

describe("the streamer's identity on a chat surface", () => {
  it("is the connected channel's, else the sample profile's while preview mode is on, else none", () => {
    const channel = { id: "UC1", name: "Ann Stream", handle: "@Ann" };
    try {
      // Switched on as the Settings switch does: only `enabled` reaches storage.
      previewActions.setEnabled(true);
      expect(surfaceIdentity(null)).toEqual({ tags: new Set(["samplestreamer"]), words: new Set(["samplestreamer"]) });
      for (const text of ["hi @SampleStreamer", "gg samplestreamer!"]) expect(mentionsMe([{ t: "text", text }], surfaceIdentity(null))).toBe(true);
      expect(surfaceIdentity(channel)?.tags).toEqual(new Set(["annstream", "ann"]));
      previewActions.setEnabled(false);
      expect(surfaceIdentity(null)).toBeNull();
      expect(surfaceIdentity(channel)?.tags).toEqual(new Set(["annstream", "ann"]));
    } finally {
      previewActions.setEnabled(false);
    }
  });
});

describe("author marks and pictures", () => {
  it("key authors by id, else by name; gather the plugins' decor trees", () => {
    expect([authorKey(" UCabc ", "x"), authorKey("", " @Ann "), authorKey("", "Bo"), authorKey("", "@@Cy")]).toEqual(["ucabc", "ann", "bo", "cy"]);
    const marks = gatherDecorations([
      { plugin: "vip", target: "decor", tree: { users: { ucabc: { badge: "  VIP of the month  ", color: "#AABBCC", title: "t".repeat(90) }, bo: { title: "no mark" }, x: "bad" } } },
      { plugin: "dots", target: "panel:main", tree: { users: { ucabc: { color: "#000000" } } } },
      { plugin: "dots", target: "decor", tree: { users: { ucabc: { color: "red" , badge: 5 }, ann: { color: "#123456" } } } },
    ]);
    expect([...marks.entries()]).toEqual([
      ["ucabc", [{ plugin: "vip", badge: "VIP of the mo", color: "#AABBCC", title: "t".repeat(80) }].map((d) => ({ ...d, badge: "VIP of the m" }))],
      ["ann", [{ plugin: "dots", badge: undefined, color: "#123456", title: undefined }]],
    ]);
  });

  it("load pictures from https addresses only", () => {
    const table: [string | null, string | null][] = [["https://yt3.ggpht.com/a", "https://yt3.ggpht.com/a"], ["http://yt3.ggpht.com/a", null],
      ["javascript:alert(1)", null], ["data:image/png;base64,AA", null], ["/local.png", null], [null, null]];
    for (const [url, want] of table) expect([url, httpsOnly(url)]).toEqual([url, want]);
  });
});

describe("empty states", () => {
  it("follow the chat status", () => {
    const table: [Parameters<typeof live>[1], string, string][] = [
      [{ phase: "idle" }, "No stream selected", "Pick a live stream and its chat appears here."],
      [{ chat: "unavailable", chatNote: "Replay" }, "Chat isn't available", "Replay"],
      [{ chat: "off" }, "Chat is off", "There is no live chat to read for this stream."],
      [{ chat: "connecting", chatNote: "x" }, "Connecting to chat…", "This takes a few seconds."],
      [{ chat: "limited" }, "Chat is slowed down", "YouTube is limiting requests. Halvetrix keeps trying."],
      [{ chat: "on" }, "No chat yet", "Messages show up here as they're sent."],
    ];
    for (const [over, title, text] of table) expect(chatEmptyState(live("liveVideo01", over))).toEqual({ title, text });
  });
});

describe("the page's stream-link rule and stored links", () => {
  it("reads links as the native rule does", () => {
    const table: [string, string][] = [
      ["liveVideo01", "liveVideo01"], ["  https://www.youtube.com/watch?v=liveVideo01&t=1 ", "liveVideo01"], ["youtu.be/liveVideo01", "liveVideo01"],
      ["https://m.youtube.com/live/liveVideo01?si=x", "liveVideo01"], ["", PASTE_STREAM], ["https://www.youtube.com/@someone", CHANNEL_LINK],
      ["https://www.youtube.com/channel/UCx", CHANNEL_LINK], ["https://example.com/watch?v=liveVideo01", NOT_A_STREAM],
      ["https://www.youtube.com/watch?v=short", NOT_A_STREAM], ["https://www.you\u200atube.com/watch?v=liveVideo01", NOT_A_STREAM],
      ["https://user@www.youtube.com/watch?v=liveVideo01", NOT_A_STREAM], ["ftp://www.youtube.com/watch?v=liveVideo01", NOT_A_STREAM],
    ];
    for (const [input, want] of table) {
      const r = parseStreamLink(input);
      expect([input, r.ok ? r.videoId : r.error]).toEqual([input, want]);
    }
  });

  it("move a version 1 record's stream address into the links", () => {
    const v1 = { state: { developerMode: true, streamUrl: "https://youtu.be/liveVideo01", recent: [{ videoId: "liveVideo01", url: "https://youtu.be/liveVideo01", title: "Late night" }] }, version: 1 };
    expect(readDevLinks(v1)).toEqual({ developerMode: true, links: [{ videoId: "liveVideo01", url: "https://youtu.be/liveVideo01", title: "Late night" }], recent: v1.state.recent });
    expect(readDevLinks({ state: { streamUrl: "https://example.com" }, version: 1 }).links).toEqual([]);
    expect(readDevLinks({ version: 2, developerMode: true, links: [], recent: [] }).developerMode).toBe(true);
  });
});
