import type { BrowserContext, Page } from "playwright-core";

export interface Harness {
  origin: string;
  context: BrowserContext;
  // Every path the page server was asked for.
  requests: string[];
  open(): Promise<{ page: Page; errors: string[] }>;
  stop(): Promise<void>;
}
export function startHarness(): Promise<Harness>;
