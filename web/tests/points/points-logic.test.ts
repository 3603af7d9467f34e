import { describe, expect, it } from "vitest";
import {
  amount, changeFailure, cooldownText, DEFAULT_RULES, fieldInvalid, formOf, normalizeRules, pageMarks, parseAmount, redeemGroups,
  rulesSummary, unitWord, walletFigures, type AccountRow,
} from "../../src/pages/points/logic";

describe("the points page's rules", () => {
  it("names one and many", () => {
    const table: [number, string, string][] = [
      [1, "coins", "1 coin"], [-1, "coins", "-1 coin"], [2, "coins", "2 coins"], [1, "glass", "1 glass"], [1, "  ", "1 point"], [0, "", "0 points"], [1, "Gems", "1 Gem"],
    ];
    for (const [n, name, want] of table) expect(amount(n, name)).toBe(want);
    expect(unitWord(1, "ss")).toBe("ss");
  });

  it("reads amounts", () => {
    const table: [string, number | null][] = [["1 000", 1000], ["1.000", 1000], ["1,000", 1000], ["1,5", null], ["12", 12], ["1'000'000", 1_000_000], ["1_0", 10], ["", null], ["-5", null], ["1,0000", null], ["1\u2019000", 1000], ["1\u202f000", 1000]];
    for (const [text, want] of table) expect([text, parseAmount(text)]).toEqual([text, want]);
    expect(fieldInvalid("1,5")).toBe(true);
    expect(fieldInvalid("")).toBe(false);
  });

  it("says what earns", () => {
    const coins = { ...DEFAULT_RULES, name: "coins" };
    expect(rulesSummary({ ...coins, chat: 5, chat_every_secs: 90, super_chat: 200, member: 0, gift: 100 }))
      .toBe("Chatting earns 5 coins every 90 seconds; a Super Chat 200 and each gifted membership 100.");
    expect(rulesSummary({ ...coins, chat: 0, super_chat: 0, member: 500, gift: 0 })).toBe("A membership earns 500 coins.");
    expect(rulesSummary({ ...coins, chat: 0, super_chat: 0, member: 0, gift: 0 })).toBe("Nothing in chat earns coins by itself.");
    expect(rulesSummary({ ...coins, chat: 1, chat_every_secs: 60, super_chat: 0, member: 0, gift: 0 })).toBe("Chatting earns 1 coin a minute.");
    expect(rulesSummary({ ...coins, chat: 2, chat_every_secs: 7200, super_chat: 0, member: 3, gift: 0 })).toBe("Chatting earns 2 coins every 2 hours; a membership 3.");
    expect(rulesSummary({ ...coins, chat: 2, chat_every_secs: 120, super_chat: 1, member: 2, gift: 3 }))
      .toBe("Chatting earns 2 coins every 2 minutes; a Super Chat 1, a membership 2 and each gifted membership 3.");
  });

  it("bounds the rules as they will be saved", () => {
    const form = { ...formOf(DEFAULT_RULES), chat_every_secs: "5", chat: "1 000", gift: "1,5", name: "  " + "x".repeat(25) };
    expect(normalizeRules(form)).toEqual({ ...DEFAULT_RULES, chat_every_secs: 10, chat: 1000, gift: 0, name: "x".repeat(20) });
    expect(normalizeRules({ ...form, chat_every_secs: "7200" }).chat_every_secs).toBe(3600);
    expect(normalizeRules({ ...form, chat_every_secs: "1,5" }).chat_every_secs).toBe(60);
    expect(normalizeRules({ ...form, name: "  " }).name).toBe("points");
  });

  it("numbers the pages", () => {
    expect(pageMarks(10, 20)).toEqual([1, "gap", 9, 10, 11, "gap", 20]);
    expect(pageMarks(2, 20)).toEqual([1, 2, 3, 4, 5, "gap", 20]);
    expect(pageMarks(18, 20)).toEqual([1, "gap", 16, 17, 18, 19, 20]);
    expect(pageMarks(3, 7)).toEqual([1, 2, 3, 4, 5, 6, 7]);
  });

  it("reads cooldowns, refusals and the wallet's figures", () => {
    const table: [number, string][] = [[90, "every 90 s"], [120, "every 2 min"], [7200, "every 2 h"], [150, "every 150 s"], [0, "no cooldown"], [0.4, "no cooldown"]];
    for (const [n, want] of table) expect(cooldownText(n)).toBe(want);
    expect(changeFailure("not enough points (Ann has 4)", "coins")).toBe("Not enough coins: Ann has 4 coins.");
    expect(changeFailure("the wallet is full", "coins")).toBe("The wallet is full");
    expect(changeFailure("", "coins")).toBe("Something went wrong.");
    const rows: AccountRow[] = Array.from({ length: 1000 }, (_, i) => ({ id: `k${i}`, name: `K${i}`, points: 1000 - i, earned: 1, spent: 0, updated: 1, rank: i + 1 }));
    const f = walletFigures({ rules: DEFAULT_RULES, accounts: rows, count: 1500, matched: 1500 });
    expect(f.complete).toBe(false);
    expect(f.top?.id).toBe("k0");
    expect(walletFigures({ rules: DEFAULT_RULES, accounts: rows, count: 1000, matched: 1000 }).complete).toBe(true);
  });

  it("gathers the plugins' redeems", () => {
    const groups = redeemGroups([
      { plugin: "b", target: "redeems", meta: { pluginName: " Zeta " }, tree: { type: "redeems", items: [{ name: "Hat", cost: "x" }, { name: " ", cost: 5 }, { name: "Cap", cost: "30", cooldown: 90, description: " two " }] } },
      { plugin: "a", target: "redeems", meta: {}, tree: { type: "redeems", items: [{ name: "" }] } },
      { plugin: "c", target: "panel:x", meta: {}, tree: { type: "redeems", items: [{ name: "No" }] } },
      { plugin: "d", target: "redeems", meta: { pluginName: "Alpha" }, tree: { type: "redeems", items: [{ name: "Sip", cost: 2.6 }] } },
    ]);
    expect(groups.map((g) => g.pluginName)).toEqual(["Alpha", "Zeta"]);
    expect(groups[1].items).toEqual([
      { name: "Hat", cost: 0, description: null, cooldown: 0 },
      { name: "Cap", cost: 30, description: "two", cooldown: 90 },
    ]);
    expect(groups[0].items[0].cost).toBe(3);
  });
});

