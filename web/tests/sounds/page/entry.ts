// The sound player and library for pages that run them outside the product's pages: the Chromium
// tests (offline renders) and the real program's end-to-end tests (the real commands and
// speakers). Exposes the factories and the pages' own instances on `window.hxSounds`.
import { createSoundPlayer, peaksOf, voicePlan } from "../../../src/sounds/player";
import { createSoundLibrary, openLegacyAudio } from "../../../src/sounds/library";
import { normaliseList } from "../../../src/sounds/records";
import { soundCatalog, soundLibrary, soundPlayer } from "../../../src/sounds";
import { listen } from "../../../src/native/bridge";
import { startSoundWiring } from "../../../src/shell/soundWiring";

const hxSounds = { createSoundPlayer, createSoundLibrary, openLegacyAudio, peaksOf, voicePlan, normaliseList, soundCatalog, soundLibrary, soundPlayer, listen, startSoundWiring };
export type HxSounds = typeof hxSounds;
Object.assign(window, { hxSounds });
