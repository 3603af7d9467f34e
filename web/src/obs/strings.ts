// The texts of the OBS store and of what several OBS screens show alike.
export const strings = {
  connectFailed: "Couldn't connect to OBS.",
  didntDoThat: "OBS didn't do that.",
  lookingForObs: "Looking for OBS…",
  notStreaming: "Not streaming",
  reconnecting: "Reconnecting…",
  live: "Live",
  notRecording: "Not recording",
  paused: "Paused",
  recording: "Recording",
  none: "–",
  emptyHost: "Type where OBS is: 127.0.0.1 if it's on this computer.",
  badPort: "The port is a number from 1 to 65535. OBS uses 4455 unless you changed it.",
};
