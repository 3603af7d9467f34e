// The pages' sound library, player and catalogue over the real command layer: one of each per
// page, made on first use (the page shell, the Sounds page, chat actions and plugins share them).
import { nativeApi } from "../native";
import { serviceClient } from "../native/service";
import { showToast } from "../shell/toasts";
import { createSoundCatalog, type SoundCatalog } from "./catalog";
import { createSoundLibrary, openLegacyAudio, type SoundLibrary } from "./library";
import { createSoundPlayer, type SoundPlayer } from "./player";

let library: SoundLibrary | null = null;
let player: SoundPlayer | null = null;
let catalog: SoundCatalog | null = null;

export function soundLibrary(): SoundLibrary {
  return (library ??= createSoundLibrary({
    storage: typeof localStorage === "undefined" ? null : localStorage,
    commands: nativeApi,
    player: soundPlayer,
    legacyAudio: openLegacyAudio,
    now: () => Date.now(),
  }));
}

export function soundPlayer(): SoundPlayer {
  return (player ??= createSoundPlayer({
    createContext: () => new AudioContext(),
    readSound: nativeApi.soundRead,
    previewSound: nativeApi.soundPreview,
    masterVolume: () => soundLibrary().get().masterVolume,
    markPlayed: (id) => soundLibrary().markPlayed(id),
    notify: (text) => void showToast({ kind: "error", text }),
  }));
}

export function soundCatalog(): SoundCatalog {
  return (catalog ??= createSoundCatalog({
    service: serviceClient(),
    library: soundLibrary(),
    player: soundPlayer,
    download: nativeApi.soundDownload,
    soundRemove: nativeApi.soundRemove,
    now: () => Date.now(),
  }));
}
