// "hx.onboarding": reading and setting `testAlertSent` in either stored form, keeping the rest.
import { describe, expect, it } from "vitest";
import { ONBOARDING_KEY, setTestAlertSent, testAlertSent } from "../../src/shell/onboarding";

function storage(value: string | null, refuse = false) {
  const items = new Map<string, string>(value === null ? [] : [[ONBOARDING_KEY, value]]);
  return {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (refuse) throw new DOMException("full", "QuotaExceededError");
      items.set(k, v);
    },
    stored: () => JSON.parse(items.get(ONBOARDING_KEY) ?? "null") as unknown,
  };
}

describe("the onboarding record", () => {
  it.each<[string, string | null, boolean, unknown]>([
    ["nothing stored", null, false, { state: { testAlertSent: true }, version: 0 }],
    ["unreadable text", "{", false, { state: { testAlertSent: true }, version: 0 }],
    ["a list", "[true]", false, { state: { testAlertSent: true }, version: 0 }],
    ["the wrapped form", JSON.stringify({ state: { testAlertSent: false, seen: 3 }, version: 2 }), false, { state: { testAlertSent: true, seen: 3 }, version: 2 }],
    ["the bare form", JSON.stringify({ testAlertSent: true, seen: 3 }), true, { state: { testAlertSent: true, seen: 3 }, version: 0 }],
    ["a flag that is text", JSON.stringify({ state: { testAlertSent: "yes" }, version: 0 }), false, { state: { testAlertSent: true }, version: 0 }],
  ])("%s reads as it is and takes the flag", (_, value, before, after) => {
    const s = storage(value);
    expect(testAlertSent(s)).toBe(before);
    expect(setTestAlertSent(s, true)).toBe(true);
    expect(s.stored()).toEqual(after);
    expect(testAlertSent(s)).toBe(true);
    expect(setTestAlertSent(s, false)).toBe(true);
    expect(testAlertSent(s)).toBe(false);
  });

  it("says so when the storage refuses it", () => {
    const s = storage(null, true);
    expect(setTestAlertSent(s, true)).toBe(false);
    expect(testAlertSent(s)).toBe(false);
  });
});
