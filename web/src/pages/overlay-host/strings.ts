// The texts of the overlay host page.
export const strings = {
  preview: "Preview · in OBS the background is transparent",
  noCode: {
    title: "This address has no code",
    text: "Open Halvetrix, press Use on an overlay, then open its Settings and choose Preview.",
  },
  stopped: {
    title: "Halvetrix stopped showing this",
    text: "It was removed in Halvetrix. Press Use on it again and this page picks it back up.",
  },
  waiting: {
    title: "Halvetrix isn’t showing this overlay right now",
    text: "Open Halvetrix and press Use on it (or check that the app is running). This page keeps looking and shows it as soon as it is there.",
  },
} as const;
