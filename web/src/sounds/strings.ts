// Every text of the pages' sound library, player and catalogue client, in one place.
const q = (name: string) => `"${name}"`;

export const strings = {
  // Player
  notAllowed: "Your computer hasn't let Halvetrix play sound yet. Click anywhere in the app once and try again.",
  unreadable: "That file couldn't be read as audio. It may be damaged or in a format this version doesn't support.",
  missingAudio: "The audio for this sound is missing from the sounds folder.",
  damaged: "This sound's file couldn't be read as audio. It may be damaged. Replace the sound to fix it.",
  previewFailed: "The preview couldn't be loaded. Check your connection and try again.",
  previewUnreadable: "That sound couldn't be read as audio.",
  cantPlay: "This sound couldn't be played. Check that an audio output device is connected.",
  // Library
  notSupported: (name: string) => `${q(name)} isn't a supported audio file. Use MP3, WAV, OGG, M4A or FLAC.`,
  empty: (name: string) => `${q(name)} is empty.`,
  tooLarge: (name: string) => `${q(name)} is too large. The maximum size is 50 MB.`,
  full: "Your library is full (500 sounds). Delete one to add another.",
  tooLong: (name: string) => `${q(name)} is longer than 10 minutes. The soundboard is for short clips.`,
  tooLongReplace: (name: string) => `${q(name)} is longer than 10 minutes.`,
  uploadFailed: (name: string, why: string | null) => `${q(name)}: ${why ?? "it couldn't be added."}`,
  gone: "That sound isn't in the library any more.",
  notReplaced: "The sound couldn't be replaced.",
  noFileEntry: "The sounds folder gave no file back.",
  // Catalogue
  offline: "Can't reach Halvetrix right now. Check your connection and try again.",
  catalogDown: "The sound catalog isn't answering right now. Try again in a moment.",
  rateLimited: "Too many searches in a short time. Wait a moment and try again.",
  catalogUnreadable: "The sound catalog couldn't be read.",
  notAdded: "That sound's file couldn't be read as audio, so it wasn't added.",
  // Plugins
  pluginNoSound: (name: string) => `A plugin tried to play “${name}”, but there is no sound with that name in your Sound Library.`,
  pluginCantPlay: (why: string) => `A plugin's sound couldn't play. ${why}`,
};
