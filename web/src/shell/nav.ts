// The navigation table of the main window and the rule that marks the current entry.
export type NavGroup = "main" | "create" | "automate" | "obs" | "system";
export type IconName =
  | "home" | "dashboard" | "shop" | "widgets" | "chat" | "autopilot" | "sound" | "plugin" | "points"
  | "devices" | "obs" | "beta" | "link" | "settings";

export type NavEntry = {
  href: string;
  label: string;
  icon: IconName;
  group: NavGroup;
  keywords: string[];
  beta?: true;
  also?: NavEntry[];
  // The name in the palette and the "not found" chips, when it differs from the sidebar's.
  longLabel?: string;
};

export const NAV: NavEntry[] = [
  { href: "/", label: "Home", icon: "home", group: "main", keywords: ["start", "welcome", "overview"] },
  { href: "/dashboard/", label: "Dashboard", icon: "dashboard", group: "main", keywords: ["live", "viewers", "likes", "chat", "stream", "stats", "pop out", "earnings", "poll", "send message"] },
  { href: "/overlays/", label: "Marketplace", icon: "shop", group: "create", keywords: ["overlays", "widgets", "themes", "templates", "scenes", "layouts", "sub goal", "run", "library", "particles"] },
  { href: "/widgets/", label: "Widgets", icon: "widgets", group: "create", keywords: ["goal", "counter", "timer", "chat box", "style", "picture", "gif", "alerts", "alert box", "test alert", "super chat", "member", "subscriber", "donation"] },
  { href: "/chat-actions/", label: "Chat Actions", icon: "chat", group: "automate", keywords: ["commands", "automation", "rules"] },
  { href: "/autopilot/", label: "Autopilot", icon: "autopilot", group: "automate", keywords: ["auto scenes", "starting soon", "countdown", "brb", "be right back", "milestones", "celebrate", "confetti", "health", "dropped frames", "bitrate", "upload", "quiet chat", "alerts"] },
  { href: "/sounds/", label: "Sounds", icon: "sound", group: "automate", keywords: ["audio", "soundboard", "effects", "sfx", "sound library"] },
  { href: "/plugins/", label: "Plugins", icon: "plugin", group: "automate", keywords: ["lua", "scripts", "sdk", "extensions", "develop", "automation", "middleware"] },
  { href: "/points/", label: "Points", icon: "points", group: "automate", keywords: ["channel points", "loyalty", "wallet", "coins", "redeem", "rewards", "earn", "give", "viewers", "regulars", "giveaway"] },
  { href: "/devices/", label: "Devices", icon: "devices", group: "automate", keywords: ["lights", "elgato", "key light", "philips hue", "nanoleaf", "govee", "smart home", "home assistant", "midi", "controller", "stream deck", "microphone", "mic", "speech", "listening", "captions", "plugin hotkeys"] },
  {
    href: "/scenes/", label: "OBS", longLabel: "OBS Scenes", icon: "obs", group: "obs", keywords: ["scenes", "switch", "obs studio"],
    also: [{ href: "/obs/", label: "OBS Tools", icon: "obs", group: "obs", keywords: ["performance", "settings", "bitrate", "fps", "low", "high", "auto detect", "export", "import", "scene pack", "backup"] }],
  },
  { href: "/beta/", label: "Beta Lab", icon: "beta", group: "system", beta: true, keywords: ["beta", "experimental", "labs", "hype", "clip", "questions", "polls", "points", "tts", "hotkeys", "remote", "recap", "feedback"] },
  { href: "/integrations/", label: "Connections", icon: "link", group: "system", keywords: ["obs", "youtube", "connect", "integrations", "account link"] },
  { href: "/settings/", label: "Settings", icon: "settings", group: "system", keywords: ["account", "updates", "preferences", "currency", "appearance", "cache", "clear cache", "clear data", "reset", "graphics", "gpu", "hardware acceleration", "backup", "restore", "storage", "data", "screen sharing", "hide from capture", "privacy", "recording", "screenshot"] },
];

// Screens of the main window that have no entry of their own in the navigation table.
export const UNLISTED = ["/plugin-page/"];

// Routes that moved to another screen: each still has a page, which replaces itself with the new address.
export const MOVED: Record<string, string> = { "/alerts/": "/widgets/?w=alert" };

export const GROUP_HEADINGS: Partial<Record<NavGroup, string>> = { create: "Create", automate: "Automate" };

export function routeMatches(route: string, path: string): boolean {
  const p = path.endsWith("/") ? path : path + "/";
  return route === "/" ? p === "/" : p.startsWith(route);
}

export function isCurrent(entry: NavEntry, path: string): boolean {
  return routeMatches(entry.href, path) || (entry.also ?? []).some((a) => routeMatches(a.href, path));
}

export function betaAvailable(info: { channel: string; debug: boolean } | null): boolean {
  return info !== null && (info.channel === "beta" || info.debug);
}

// The entries in the palette's order: each one, then its `also` entries, Beta Lab only when available.
export function paletteEntries(beta: boolean): { href: string; label: string; icon: IconName }[] {
  return NAV.filter((e) => beta || !e.beta).flatMap((e) => [
    { href: e.href, label: e.longLabel ?? e.label, icon: e.icon },
    ...(e.also ?? []).map((a) => ({ href: a.href, label: a.label, icon: e.icon })),
  ]);
}

export function tourAnchor(href: string): string {
  return "nav-" + (href === "/" ? "home" : href.replaceAll("/", ""));
}
