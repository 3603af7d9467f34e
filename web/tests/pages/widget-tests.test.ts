// What "Send test" adds and where the Widgets page lands: test events are for widgets only, so
// plugins and the saved feed never take a test Super Chat for a real one.
import { afterEach, describe, expect, it, vi } from "vitest";
import { addTestLine, onTestLines, testLines } from "../../src/runtime";
import { feedItem } from "../../src/runtime/feed";
import { stylesOf } from "../../src/runtime/widgets";
import { createFeedAnnouncer, eventsData } from "../../src/shell/pluginData";
import { kindOfQuery } from "../../src/pages/widgets/WidgetsScreen";
import { labelEvent, minimumAmount, testChatLine, testEvent } from "../../src/pages/widgets/widgetTests";

describe("the widget the address names", () => {
  it.each([
    ["?w=chat", "chat"],
    ["?w=picture", "picture"],
    ["?w=nosuch", "alert"],
    ["", "alert"],
    ["?w=", "alert"],
    ["?w=__proto__", "alert"],
    ["?w=poll", "alert"],
    ["?w=question", "alert"],
  ])("%j shows %s", (search, kind) => expect(kindOfQuery(search)).toBe(kind));
});

describe("test lines and events", () => {
  it.each([[{}, "member"], [{ shows: "superchat" }, "superchat"], [{ shows: "gift" }, "gift"], [{ shows: "nonsense" }, "member"]])("a label set to %j is tested with %s", (values, type) => {
    expect(labelEvent(values)).toBe(type);
  });

  it("cuts a test message to 200 characters and marks the sender's role", () => {
    const line = testChatLine("é".repeat(250), "moderator", 1000);
    expect(line.parts).toEqual([{ t: "text", text: "é".repeat(200) }]);
    expect([line.author.moderator, line.author.member]).toEqual([true, false]);
  });

  it("sends a test Super Chat at the alert's minimum amount, to widgets only: no plugin hears it", async () => {
    const doc = { ...stylesOf("alert")[0].doc };
    doc.layers = doc.layers.map((l) => (l.type === "alert" ? { ...l, props: { ...l.props, minAmount: 20 } } : l)) as typeof doc.layers;
    expect(minimumAmount(doc, {})).toBe(20);
    expect(minimumAmount(doc, { minAmount: 50 })).toBe(50);
    expect(minimumAmount(stylesOf("alert")[0].doc, {})).toBe(0);
    const e = testEvent("superchat", 20, 5000);
    expect(e).toMatchObject({ type: "superchat", widgetsOnly: true, simulated: false, amount: { value: 20, currency: "USD" } });
    expect(feedItem(e)).toMatchObject({ type: "superchat", value: 20 });
    expect(testEvent("superchat", 0, 5000).amount?.value).toBe(1);
    expect(eventsData([e])).toEqual([]);
    const emitted: string[] = [];
    createFeedAnnouncer(async (name) => void emitted.push(name), [])([e, testEvent("gift", 0, 5001)]);
    expect(emitted).toEqual([]);
  });
});

describe("test chat lines in the overlays' feed", () => {
  afterEach(() => vi.useRealTimers());
  it("keeps 20 at most, the 21st drops the oldest, and the feed is built again when a line's two minutes are over", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    let told = 0;
    const stop = onTestLines(() => told++);
    for (let i = 0; i < 21; i++) addTestLine(testChatLine(`line ${i}`, "viewer", Date.now()));
    expect(testLines()).toHaveLength(20);
    expect(testLines()[0].line.parts).toEqual([{ t: "text", text: "line 1" }]);
    expect(told).toBe(21);
    vi.advanceTimersByTime(119_999);
    expect(told).toBe(21);
    vi.advanceTimersByTime(1);
    expect(told).toBe(42);
    // A line added after the others' two minutes finds them gone.
    addTestLine(testChatLine("late", "viewer", Date.now()));
    expect(testLines().map((t) => t.line.parts)).toEqual([[{ t: "text", text: "late" }]]);
    stop();
  });
});
