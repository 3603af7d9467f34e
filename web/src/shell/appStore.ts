// The application store: information, settings and the account, loaded once per page load and
// shared by every component of the page.
import { useState, useSyncExternalStore } from "react";
import { nativeApi } from "../native";
import type { AppSettings, AuthState, SettingsPatch } from "../native/records";
import { restoreValues } from "./mirror";
import { strings } from "./strings";

export type AppInfo = { version: string; channel: string; siteOrigin: string; platform: string; debug: boolean; native: boolean };
export type AppStore = {
  ready: boolean;
  info: AppInfo | null;
  settings: Partial<AppSettings> | null;
  auth: AuthState;
  update: { phase: string };
};

export type StartApi = {
  appInfo(): Promise<unknown>;
  settings(): Promise<unknown>;
  authRestore(): Promise<unknown>;
  onAuthChanged(handler: (s: AuthState) => void): Promise<unknown>;
  onUpdateState?(handler: (s: { phase: string }) => void): Promise<unknown>;
  restore(): Promise<boolean>;
  reload(): void;
};

const initial: AppStore = { ready: false, info: null, settings: null, auth: { status: "signed_out" }, update: { phase: "idle" } };
let state: AppStore = initial;
const listeners = new Set<() => void>();

function set(patch: Partial<AppStore>): void {
  state = { ...state, ...patch };
  for (const l of listeners) l();
}

export function getApp(): AppStore {
  return state;
}

export function onAppChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useApp(): AppStore {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => state,
  );
}

export function sentenceOf(error: unknown): string {
  if (typeof error === "string" && error.trim() !== "") return error;
  if (error instanceof Error && error.message.trim() !== "") return error.message;
  return strings.startFailed;
}

function isInfo(v: unknown): v is AppInfo {
  return typeof v === "object" && v !== null && typeof (v as AppInfo).version === "string";
}

export function isAuthState(v: unknown): v is AuthState {
  const s = (v as AuthState | null)?.status;
  return s === "signed_in" || s === "signing_in" || s === "signed_out";
}

export function setAuth(auth: AuthState): void {
  set({ auth });
}

// Starts the browser sign-in; the account state it answers is stored. A failure goes to the caller.
export async function signIn(begin: () => Promise<unknown> = () => nativeApi.authBegin()): Promise<void> {
  const next = await begin();
  if (isAuthState(next)) setAuth(next);
}

// A sign-in button's action and whether its sign-in is being started; a failure is left to the
// sign-in screen, which says why when it comes back.
export function useSignIn(): { starting: boolean; begin: () => Promise<void> } {
  const [starting, setStarting] = useState(false);
  const begin = async () => {
    setStarting(true);
    try {
      await signIn();
    } catch {
      // shown by the sign-in screen
    } finally {
      setStarting(false);
    }
  };
  return { starting, begin };
}

// The signed-in user's id, or null.
export const signedInUser = (auth: AuthState = state.auth): string | null => (auth.status === "signed_in" ? auth.user.id : null);

const defaultApi: StartApi = {
  appInfo: () => nativeApi.appInfo(),
  settings: () => nativeApi.settings(),
  authRestore: () => nativeApi.authRestore(),
  onAuthChanged: (h) => nativeApi.onAuthChanged(h),
  restore: () => restoreValues(),
  reload: () => location.reload(),
};

async function run(api: StartApi): Promise<void> {
  // A failing subscription leaves the rest of start-up in place.
  await Promise.all([
    api.onAuthChanged((auth) => isAuthState(auth) && setAuth(auth)).catch(() => undefined),
    api.onUpdateState?.((update) => set({ update })).catch(() => undefined),
  ]);
  if (await api.restore().catch(() => false)) {
    api.reload();
    return;
  }
  const [info, settings, auth] = await Promise.allSettled([api.appInfo(), api.settings(), api.authRestore()]);
  const patch: Partial<AppStore> = { ready: true };
  if (info.status === "fulfilled" && isInfo(info.value)) patch.info = info.value;
  if (settings.status === "fulfilled" && typeof settings.value === "object" && settings.value !== null)
    patch.settings = settings.value as Partial<AppSettings>;
  const failure = [info, settings, auth].find((r) => r.status === "rejected");
  if (failure === undefined && auth.status === "fulfilled" && isAuthState(auth.value)) {
    patch.auth = auth.value;
  } else {
    patch.info = patch.info ?? state.info ?? { version: "?", channel: "stable", siteOrigin: "", platform: "", debug: false, native: globalThis.__HX__ !== undefined };
    patch.settings = patch.settings ?? state.settings ?? { autoUpdate: true, channel: "stable" };
    patch.auth = { status: "signed_out", error: sentenceOf(failure?.status === "rejected" ? failure.reason : undefined) };
  }
  set(patch);
}

// Changes settings: the patch shows at once and the core's answer replaces it; on failure the
// record held before comes back and the failure goes to the caller.
export async function patchSettings(patch: SettingsPatch, save: (p: SettingsPatch) => Promise<unknown> = (p) => nativeApi.setSettings(p)): Promise<void> {
  const before = state.settings;
  const changes = Object.fromEntries(Object.entries(patch).filter(([, v]) => v !== undefined && v !== null));
  set({ settings: { ...before, ...changes } });
  try {
    const answer = await save(patch);
    if (typeof answer === "object" && answer !== null) set({ settings: answer as Partial<AppSettings> });
  } catch (error) {
    set({ settings: before });
    throw error;
  }
}

let started: Promise<void> | null = null;
export function startApp(api: StartApi = defaultApi): Promise<void> {
  started ??= run(api);
  return started;
}

// For tests: a fresh page load.
export function resetAppForTests(): void {
  started = null;
  state = initial;
}
