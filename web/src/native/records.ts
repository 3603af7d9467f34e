// The record types that command arguments and event payloads name in the command table
// (src/dispatch/commands.json). The generator imports each one it meets from here and stops the
// build when one is missing: add `export type Name = { … }` when a row first names it, with the
// members of its JSON form; until its members are written out, `JsonObject` stands in for it.
export type JsonObject = { [key: string]: unknown };

// The settings of settings_get and settings_set; a patch leaves out what it doesn't change.
export type AppSettings = {
  autoUpdate: boolean;
  channel: 'stable' | 'beta';
  gpu: boolean;
  captureHidden: boolean;
};
export type SettingsPatch = {
  autoUpdate?: boolean | null;
  channel?: string | null;
  gpu?: boolean | null;
  captureHidden?: boolean | null;
};
