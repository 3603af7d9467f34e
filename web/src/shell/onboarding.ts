// "hx.onboarding", the small record of the first steps that Home's checklist reads: `testAlertSent`
// (default false) is set by the Widgets screen when a test alert goes out, and set back by
// Settings' "Reset". The record's other fields stay as they are, whether it is stored wrapped as
// {state, version} or as the bare object.
export const ONBOARDING_KEY = "hx.onboarding";

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);

function stored(storage: Pick<Storage, "getItem">): Obj {
  try {
    return obj(JSON.parse(storage.getItem(ONBOARDING_KEY) ?? "null")) ?? {};
  } catch {
    return {};
  }
}
const bodyOf = (o: Obj): Obj => obj(o.state) ?? o;

export const testAlertSent = (storage: Pick<Storage, "getItem">): boolean => bodyOf(stored(storage)).testAlertSent === true;

// False when the storage refused the record.
export function setTestAlertSent(storage: Pick<Storage, "getItem" | "setItem">, sent: boolean): boolean {
  const o = stored(storage);
  const next = obj(o.state) !== null ? { ...o, state: { ...bodyOf(o), testAlertSent: sent } } : { state: { ...o, testAlertSent: sent }, version: 0 };
  try {
    storage.setItem(ONBOARDING_KEY, JSON.stringify(next));
    return true;
  } catch {
    return false;
  }
}
