// Every screen of the main window is a page of its own: reloading any route of the navigation
// table (F5, the memory saver, a restarted web process) brings back the frame on that screen, never
// the static "not found" page.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NAV } from "../../src/shell/nav";
import { SIGNED_IN_ANSWERS, standIn, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});

// Each route with the sidebar entry that marks it (Beta Lab's entry shows only once turned on).
const ROUTES: [string, string | null][] = NAV.flatMap((e): [string, string | null][] => [[e.href, e.beta ? null : e.href], ...(e.also ?? []).map((a): [string, string | null] => [a.href, e.href])]);

describe("reloading a route", () => {
  it.each(ROUTES)("%s comes back in the frame", async (route, entry) => {
    const answers = { ...SIGNED_IN_ANSWERS, live_snapshot: { states: [], messages: [] }, chat_popout_is_open: false };
    const { page, errors } = await pages.open(route, standIn, answers);
    await page.locator(".sidebar").waitFor();
    await page.reload();
    await page.locator(".sidebar").waitFor();
    expect(new URL(page.url()).pathname).toBe(route);
    expect(await page.locator(".standalone-404").count()).toBe(0);
    if (entry !== null) expect(await page.locator('.sidebar [aria-current="page"]').getAttribute("href")).toBe(entry);
    expect(errors).toEqual([]);
  });
});
