// One folder a test run for the pages the browser test files share (see pages.ts), removed when
// the run ends.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    pagesBuilds: string;
  }
}

export default function setup(project: TestProject): () => void {
  const dir = mkdtempSync(join(tmpdir(), "hx-pages-"));
  project.provide("pagesBuilds", dir);
  return () => rmSync(dir, { recursive: true, force: true });
}
