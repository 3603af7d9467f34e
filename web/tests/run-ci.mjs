// The pages' test command for CI: the type check (counted as one test) and every Vitest suite,
// closing with the one line CI reads, "N passed, N failed". Exits non-zero on any failure.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const top = resolve(import.meta.dirname, "../..");
const bin = (pkg, file) => join(top, "node_modules", pkg, file);
let passed = 0;
let failed = 0;

console.log("== typecheck");
const tsc = spawnSync(process.execPath, [bin("typescript", "bin/tsc"), "--noEmit", "-p", join(top, "web")], {
  stdio: "inherit",
});
if (tsc.status === 0) passed++;
else failed++;

console.log("== vitest");
const out = mkdtempSync(join(tmpdir(), "hx-vitest-"));
const report = join(out, "report.json");
const vitest = spawnSync(
  process.execPath,
  [bin("vitest", "vitest.mjs"), "run", "--config", join(top, "web/vite.config.ts"), "--reporter=default", "--reporter=json", `--outputFile.json=${report}`],
  { stdio: "inherit", env: process.stdout.isTTY ? process.env : { ...process.env, NO_COLOR: "1" } },
);
try {
  const result = JSON.parse(readFileSync(report, "utf8"));
  // A file that fails to load runs no test; it still counts as a failure.
  let fails = result.numFailedTests + result.testResults.filter((f) => f.status === "failed" && f.assertionResults.length === 0).length;
  // Vitest also fails a run for errors outside any test (an unhandled rejection, say).
  if (vitest.status !== 0 && fails === 0) {
    console.log("vitest failed outside the tests");
    fails = 1;
  }
  passed += result.numPassedTests;
  failed += fails;
} catch {
  console.log("vitest wrote no report");
  failed++;
}
rmSync(out, { recursive: true, force: true });

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
