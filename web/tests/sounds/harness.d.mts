export function buildSoundsBundle(): Promise<string>;
export type Made = { dir: string; path: (name: string) => string; bytes: (name: string) => Buffer; remove: () => void };
export function makeSounds(): Made;
export function makeEndings(m: Made): string[];
export function servePage(bundle: string, m: Made): Promise<{ origin: string; close: () => Promise<void> }>;
