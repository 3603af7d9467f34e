// The marketplace's rules: versions compared as semantic versions, each listing's state against
// the installed plugins, packages refused when they aren't the listing's plugin, lists kept 60 s
// per search; and the page's permission catalogue equal to the core's.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { compareVersions, createMarket, installPackage, listingState, MISMATCH, readListing, updateFor, type Listing } from "../../src/plugins/market";
import { PERMISSION_CATALOGUE } from "../../src/plugins/permissions";
import type { PluginInfo } from "../../src/plugins/store";
import { COMMUNITY, listing, packageOf, pluginInfo } from "../fixtures/plugins";

const L = (over: Record<string, unknown> = {}) => readListing(listing(over)) as Listing;
const P = (over: Record<string, unknown> = {}) => pluginInfo(over) as unknown as PluginInfo;
const from = (listingId: string, version = "1.0.0") => ({ listingId, version, publisher: "Halvetrix", verified: true, installedAt: 1 });

describe("the marketplace", () => {
  it.each([
    ["1.2.0", "1.1.0", 1], ["1.10.0", "1.9.9", 1], ["1.0.0", "1.0.0", 0], ["1.0.0-beta.2", "1.0.0", -1],
    ["1.0.0-beta.10", "1.0.0-beta.2", 1], ["2.0.0+build.5", "2.0.0", 0], ["0.9.0", "1.0.0", -1],
  ])("compares %s with %s as %i", (a, b, want) => expect(Math.sign(compareVersions(a, b))).toBe(want));

  it.each([
    ["nothing of that id", [], {}, "install"],
    ["its own plugin, not listed by the streamer", [P({ id: "first-hello" })], {}, "taken"],
    ["its own plugin, listed by the streamer", [P({ id: "first-hello" })], { mine: true }, "yours"],
    ["installed from another listing", [P({ id: "first-hello", source: from("lst_other") })], {}, "taken"],
    ["the same listing, older", [P({ id: "first-hello", version: "1.1.0", source: from("lst_first-hello", "1.1.0") })], { version: "1.2.0" }, "update"],
    ["the same listing, the source newer than the folder", [P({ id: "first-hello", version: "1.0.0", source: from("lst_first-hello", "1.2.0") })], { version: "1.2.0" }, "installed"],
  ] as const)("a listing against %s reads %s", (_, plugins, over, want) => {
    expect(listingState(L(over), plugins as unknown as PluginInfo[])).toBe(want);
  });

  it("finds an update only for a plugin with a source whose listing is newer", () => {
    const listings = [L({ version: "1.2.0" })];
    expect(updateFor(P({ id: "first-hello", version: "1.1.0", source: from("lst_first-hello", "1.1.0") }), listings)?.version).toBe("1.2.0");
    expect(updateFor(P({ id: "first-hello", version: "1.1.0" }), listings)).toBeNull();
  });

  it("turns a package into an install, and refuses one whose id isn't the listing's slug", () => {
    const official = listing({ slug: "first-hello" });
    expect(installPackage(packageOf(official), { slug: "first-hello" })).toMatchObject({ id: "first-hello", listingId: "lst_first-hello", publisher: "Halvetrix", verified: true });
    const community = listing({ slug: "hype-train", publisher: { ...COMMUNITY, verified: true } });
    expect(installPackage(packageOf(community), { slug: "hype-train" })).toMatchObject({ publisher: "Mira Stone", verified: false });
    expect(() => installPackage(packageOf(official, { id: "first-hellO" }), { slug: "first-hello" })).toThrow(MISMATCH);
    expect(() => installPackage(null, { slug: "first-hello" })).toThrow(MISMATCH);
  });

  it("keeps a list 60 s per search, lower-cased, and forgets them all when asked", async () => {
    let now = 0;
    const paths: string[] = [];
    const m = createMarket({ get: async (path) => (paths.push(path), { items: [listing()] }), request: async () => null, siteOrigin: () => null }, () => now);
    await m.list("Chat");
    await m.list(" chat ");
    now = 59_999;
    await m.list("CHAT");
    now = 60_000;
    await m.list("chat");
    await m.list("");
    m.forget();
    await m.list("");
    expect(paths).toEqual(["/api/v1/plugins?q=Chat&limit=50", "/api/v1/plugins?q=chat&limit=50", "/api/v1/plugins?limit=50", "/api/v1/plugins?limit=50"]);
  });

  it("has the core's permission catalogue", () => {
    const header = readFileSync(resolve(import.meta.dirname, "../../../src/plugins/permissions.hpp"), "utf8");
    const body = header.slice(header.indexOf("kPermissionCatalogue{{"), header.indexOf("}};"));
    const rows = [...body.matchAll(/\{\s*"([^"]*)",\s*"([^"]*)",\s*((?:"(?:[^"\\]|\\.)*"\s*)+),\s*(true|false)\}/g)].map((m) => ({
      id: m[1], title: m[2], description: [...m[3].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((d) => JSON.parse(`"${d[1]}"`) as string).join(""), sensitive: m[4] === "true",
    }));
    expect(rows).toHaveLength(36);
    expect(PERMISSION_CATALOGUE).toEqual(rows);
  });
});
