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
    { type: "card", title: "Controls", children: [
      { type: "row", wrap: true, children: [
        { type: "button", label: "Start raid", variant: "primary", icon: "rocket", on_click: { $h: "cb2" } },
        { type: "button", label: "Reset", variant: "danger", confirm: "Reset every counter?" },
        { type: "menu", items: [{ label: "Edit", icon: "edit" }, { divider: true }, { label: "Delete", danger: true }] },
        { type: "copy", text: "!discord" }, { type: "popover", label: "More", children: [t("Inside")] },
      ] },
      { type: "input", name: "title", label: "Stream title", value: "Chill stream", placeholder: "Say something" },
      { type: "input", name: "key", label: "Key", secret: true, value: "abc" },
      { type: "textarea", name: "notes", placeholder: "Notes", rows: 2 },
      { type: "row", wrap: true, children: [{ type: "checkbox", label: "Sounds", checked: true }, { type: "switch", label: "Alerts", checked: true }] },
      { type: "select", label: "Scene", options: ["Intro", "Game", "Outro"], value: "Game" },
      { type: "slider", label: "Volume", value: 40 },
      { type: "number", label: "Goal", min: 0, max: 100000, step: 50, value: 1500, suffix: "subs" },
      { type: "radio", label: "Mode", options: ["Chat", "Raid"], value: "Chat", direction: "row" },
      { type: "segmented", options: [{ value: "d", label: "Day", icon: "sun" }, { value: "n", label: "Night", icon: "moon" }], value: "n" },
      { type: "multiselect", label: "Games", options: ["Chess", "Go", "Poker"], value: ["Go"] },
      { type: "tags", label: "Words", value: ["gg", "pog"] },
      { type: "search", placeholder: "Find a viewer" },
      { type: "rating", value: 3 },
      { type: "range", label: "Price", min: 0, max: 50, value: [10, 30], suffix: " €" },
      { type: "row", wrap: true, children: [{ type: "time", value: "9:30" }, { type: "date", value: 1_700_000_000_000 }] },
      { type: "color", label: "Accent", value: "#8B5CF6" },
      { type: "hotkey", label: "Scene hotkey", value: "Ctrl+Shift+KeyK" },
      { type: "pagination", pages: 20, page: 10 },
    ] },
    { type: "card", title: "Data", children: [
      { type: "table", sortable: true, filter: true, selectable: true, page_size: 5, rows: [
        { id: 1, name: "Robin", gifts: 12, tier: "Gold" }, { id: 2, name: "Ana", gifts: 3, tier: "Silver" }, { id: 3, name: "Émile", gifts: 30, tier: "Gold" },
        { id: 4, name: "Kai", gifts: 1, tier: "" }, { id: 5, name: "Zoë", gifts: 8, tier: "Bronze" }, { id: 6, name: "Lee", gifts: 5, tier: "Silver" },
      ], columns: [{ key: "name", label: "Name" }, { key: "gifts", label: "Gifts" }, { key: "tier", label: "Tier" }] },
      { type: "list", children: [t("First"), t("Second")] },
      { type: "tree", value: "b1", items: [{ id: "a", label: "Scenes", children: [{ id: "a1", label: "Intro" }] }, { id: "b", label: "Sounds", icon: "music", children: [{ id: "b1", label: "Airhorn" }] }] },
      { type: "kanban", columns: [{ id: "todo", title: "To do", items: ["Raid", { id: "t2", label: "Poll", hint: "5 min" }] }, { id: "done", title: "Done", items: [] }] },
      { type: "sortable", items: [{ id: "x", label: "Intro" }, { id: "y", label: "Game" }, { id: "z", label: "Outro" }] },
      { type: "chart", kind: "line", labels: ["Mon", "Tue", "Wed", "Thu", "Fri"], series: [{ name: "Viewers", values: [120, 340, null, 730, 610] }, { name: "Chatters", values: [20, 80, 60, 150, 90] }] },
      { type: "chart", kind: "bar", labels: ["A", "B", "C"], series: [[1500, 900, 2400]] },
      { type: "chat", compact: true, messages: [
        { id: "1", kind: "text", text: "hello chat!", ts: 1_700_000_000_000, author: { name: "Robin", is_mod: true } },
        { id: "2", kind: "super_chat", text: "Great stream", amount_text: "$5.00", color: "#1e88e5", ts: 1_700_000_060_000, author: { name: "Ana", is_member: true } },
      ] },
      { type: "chart", kind: "donut", labels: ["Bits", "Subs", "Tips"], series: [[12000, 5000, 800]] },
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
