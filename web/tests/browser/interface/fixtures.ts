// A gallery of every element the interface view draws, as a plugin would send it.
const t = (text: string, more: Record<string, unknown> = {}) => ({ type: "text", text, ...more });

export const GALLERY = {
  type: "column",
  gap: 12,
  children: [
    { type: "heading", level: 1, text: "Stream tools" },
    { type: "row", wrap: true, children: [
      { type: "badge", text: "Live", tone: "error" }, { type: "badge", text: "Beta", tone: "accent" },
      { type: "chip", text: "gg", tone: "success", on_remove: { $h: "cb1" } }, { type: "status", text: "Connected", tone: "success", pulse: true },
      { type: "kbd", text: "Ctrl+Shift+KeyK" }, { type: "icon", name: "star", color: "warning", label: "Star" }, { type: "spinner", label: "Loading" },
    ] },
    { type: "card", title: "Viewers", description: "Right now on the stream", children: [
      { type: "grid", min_width: 120, children: [
        { type: "stat", label: "Viewers", value: 1234.5, delta: 42, icon: "users" },
        { type: "stat", label: "Likes", value: 880, delta: "-3%", hint: "since start" },
      ] },
      { type: "progress", value: 0.62, label: "Goal" },
      { type: "sparkline", values: [3, 5, 4, 8, 6, 9, 12] },
    ] },
    { type: "split", ratio: 0.4, children: [
      { type: "gauge", value: 0.7, label: "Hype", size: 96 },
      { type: "column", children: [{ type: "countdown", to: 1000, done_text: "Time's up" }, { type: "timer", from: 0, label: "Since 1970" }] },
    ] },
    { type: "tabs", children: [
      { type: "tab", label: "Notes", children: [{ type: "markdown", text: "## Rules\n- Be **kind**\n- No `spam`\n\n> Quoted _text_\n\nSee [the site](https://example.com) or http://x.com" }] },
      { type: "tab", label: "Code", children: [{ type: "code", text: "local x = ui.text('hello')\nreturn x" }] },
    ] },
    { type: "collapse", title: "Details", open: true, children: [
      { type: "properties", items: [{ label: "Mode", value: "Raid" }, { label: "On", value: true }, { label: "Ratio", value: 0.3333 }] },
      { type: "steps", steps: ["Set up", "Go live", "Wrap up"], current: 2 },
    ] },
    { type: "group", title: "More", description: "Odds and ends", children: [
      { type: "callout", tone: "warning", title: "Heads up", text: "The raid starts soon." },
      { type: "timeline", items: [{ title: "Went live", time: 1_700_000_000_000, tone: "success" }, { title: "First raid", text: "From a friend" }] },
      { type: "quote", text: "Stay hydrated.", cite: "Chat" },
      { type: "divider", label: "or" },
      { type: "toolbar", children: [{ type: "link", url: "https://example.com/docs", label: "Docs" }, { type: "spacer" }, { type: "avatar", name: "Robin Vale" }] },
      { type: "empty", text: "Add a goal to see it here." },
      { type: "skeleton", lines: 2 },
      { type: "image", src: "http://x.com/a.png", alt: "A banner" },
      { type: "center", children: [t("Centred", { muted: true, size: "sm" })] },
      { type: "scroll", max_height: 60, children: [t("one"), t("two"), t("three"), t("four")] },
    ] },
  ],
};
