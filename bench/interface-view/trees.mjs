// The trees of the interface view's benches (Chromium and WebKitGTK).
// big(round, only): 2,000 elements, 100 cards of a heading, a row of a badge, a progress and a
// button, and 14 texts; with `only`, just that card carries the round, the others round 0.
export function big(round, only) {
  const cards = Array.from({ length: 100 }, (_, c) => (only !== undefined && c !== only ? card(c, 0) : card(c, round)));
  return { type: "column", children: cards };
}
function card(c, round) {
  return {
    type: "card", title: `Card ${c}`, children: [
      { type: "heading", level: 3, text: `Heading ${c} · ${round}` },
      { type: "row", children: [{ type: "badge", text: `${round}`, tone: "accent" }, { type: "progress", value: ((c + round) % 100) / 100 }, { type: "button", label: "Go", on_click: { $h: `cb${c}` } }] },
      ...Array.from({ length: 14 }, (_, t) => ({ type: "text", text: `line ${t} of card ${c}, round ${round}` })),
    ],
  };
}
// A 500-row table with a filter.
export const rows = Array.from({ length: 500 }, (_, i) => ({ id: i, name: `Viewer ${i}`, points: (i * 37) % 1000, tier: ["Gold", "Silver", "Bronze"][i % 3] }));
export const table = { type: "table", rows, filter: true, sortable: true };
// What is typed into the filter, one keystroke each.
export const words = ["v", "vi", "vie", "view", "viewe", "viewer", "viewer 1", "viewer 12", "gold", ""];
