// The words of the places plugins fill: dialogs, Dashboard sections, settings, windows and pages.
export const strings = {
  plugin: "Plugin",
  official: "Official",
  dialog: {
    waiting: (n: number) => ` · ${n} more waiting`,
    close: "Close",
  },
  sections: {
    heading: "From plugins",
    reset: "Reset order",
    resetDone: "The plugin sections are back in their first order.",
    move: (title: string) => `Move ${title}`,
    dragHint: "Drag to move",
    up: "Move up",
    down: "Move down",
    moved: (title: string, n: number, count: number) => `Moved ${title} to place ${n} of ${count}.`,
  },
  settings: { button: "Settings" },
  window: {
    notPlugin: "This window doesn't belong to a plugin.",
    waiting: "Waiting for the plugin…",
    pin: "Keep on top of other windows",
    unpin: "Unpin from the top",
    minimize: "Minimize",
    close: "Close",
  },
  page: {
    goneTitle: "This page isn't here right now",
    goneText: "The plugin that made it may be off, or it took the page away.",
    toPlugins: "Go to Plugins",
    from: " From ",
    tabs: (title: string) => `${title}: tabs`,
    nothingTitle: "Nothing here yet",
    nothingText: (name: string) => `${name} hasn't drawn this tab.`,
  },
  nav: {
    heading: "Plugin pages",
    tip: (title: string, plugin: string) => `${title} · ${plugin}`,
  },
};
