// The runtime's sentences.
export const runtimeStrings = {
  outdated: (name: string) => `"${name}" can't be shown by this version of Halvetrix. Update the app and try again.`,
  empty: (name: string) => `"${name}" has nothing in it to run.`,
  notStarted: "That couldn't be started.",
  offline: "Can't reach Halvetrix right now.",
  gone: (name: string) => `${name} isn't available any more, so it was stopped.`,
  adding: "Adding…",
  removing: "Removing…",
  waiting: "Waiting for Halvetrix",
  failed: "Couldn't use it",
  inObs: "In OBS",
  obsRefused: "OBS didn't take it",
  waitingObs: "Waiting for OBS",
  inUse: "In use",
  isInObs: (name: string) => `${name} is in OBS`,
  isReady: (name: string) => `${name} is ready`,
  readyNotTaken: (name: string) => `${name} is ready, but OBS didn’t take it`,
  isInUse: (name: string) => `${name} is in use`,
  obsOff: "OBS isn’t connected. It goes into the scene you have selected as soon as you connect OBS.",
  addedTo: (scenes: string) => `Added to the scene ${scenes}.`,
  madeScene: (scenes: string) => `Made the scene ${scenes} in OBS.`,
  madeScenes: (n: number, scenes: string) => `Made ${n} scenes ${scenes} in OBS.`,
  addedToTheme: (scenes: string) => `Added to ${scenes} in OBS.`,
  badAsset: "A picture of this design couldn't be fetched.",
};

export const quoted = (names: string[]) => names.map((n) => `“${n}”`).join(", ");
