// Every text of the Widgets page.
import type { WidgetKind } from "../../runtime";

// The poll and question widgets come with the Beta Lab; until then the page has none.
export type PageKind = Exclude<WidgetKind, "poll" | "question"> | "picture";

export const PAGE_KINDS: PageKind[] = ["alert", "chat", "eventlist", "label", "captions", "goal", "counter", "timer", "picture"];

export const strings = {
  title: "Widgets",
  lead: "Live pieces for your stream. Pick a widget and a style, set it up, and press Use: it goes into the scene you have selected in OBS.",
  inOverlays: "Draw the widgets inside overlays in these styles",
  groups: [
    { title: "Alerts & chat", kinds: ["alert", "chat", "eventlist", "label", "captions"] },
    { title: "Goals & numbers", kinds: ["goal", "counter", "timer"] },
    { title: "Pictures", kinds: ["picture"] },
  ] as { title: string; kinds: PageKind[] }[],
  kinds: {
    goal: ["Goal bar", "Progress toward a subscriber, member or like goal"],
    counter: ["Counter", "Your live subscribers, viewers or likes"],
    chat: ["Live chat", "Your chat on stream, with avatars and badges"],
    eventlist: ["Recent events", "The latest members, Super Chats and gifts"],
    label: ["Latest label", "Your newest member, subscriber or Super Chat"],
    timer: ["Timer", "A countdown you set and start from the app"],
    alert: ["Alert box", "Pops up for Super Chats, members and gifts"],
    captions: ["Live captions", "What you say, as text on stream"],
    picture: ["Picture or GIF", "A logo, a mascot, a reaction: any image or GIF from your PC, as a widget in OBS."],
  } satisfies Record<PageKind, [string, string]>,
  running: "In use",
  use: "Use",
  stop: "Stop",
  settings: "Settings",
  sampleLine: "Sample numbers · in OBS it shows your live channel",
  styles: "Styles",
  allLooks: "All",
  starred: "Starred",
  starHint: "Star it, to find it again under Starred",
  unstar: (name: string) => `Unstar ${name}`,
  star: (name: string) => `Star ${name}`,
  large: "Large previews",
  compact: "Compact previews",
  noStarred: "Nothing is starred yet.",
  customize: "Customize in the editor",
  sendTest: "Send test",
  testMessage: "Test message",
  testPlaceholder: "Type a message as it would come from chat",
  as: { viewer: "As a viewer", member: "As a member", moderator: "As a moderator" },
  sent: (what: string) => `${what} sent`,
  watch: "Watch the widget in OBS.",
  testEvent: "Test event",
  testOf: { superchat: "Super Chat", member: "New member", gift: "Gifted memberships", subscriber: "New subscriber", supersticker: "Super Sticker", milestone: "Member milestone" } as Record<string, string>,
  send: "Send",
  width: "Width",
  height: "Height",
  fit: "How it fits the box",
  fits: { contain: "Whole picture", cover: "Fill the box (crops)", fill: "Stretch" },
  corners: "Corners",
  pixels: (n: number) => `${n} px`,
} as const;
