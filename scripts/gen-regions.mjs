#!/usr/bin/env node
// Writes web/src/shell/regions.gen.ts (time zone -> country, country -> currency) from the ICU of
// this machine: compiles scripts/regions-from-icu.cpp against it and runs it. The program is kept
// beside the output's cache key, so a second run with the same source and ICU only checks.
//   node scripts/gen-regions.mjs [--out <file>]
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

const top = resolve(import.meta.dirname, "..");
const { values } = parseArgs({ options: { out: { type: "string" } } });
const out = resolve(values.out ?? join(top, "web/src/shell/regions.gen.ts"));
const source = join(top, "scripts/regions-from-icu.cpp");

const pkg = (...args) => execFileSync("pkg-config", args, { encoding: "utf8" }).trim().split(/\s+/).filter(Boolean);
const flags = [...pkg("--cflags", "icu-i18n", "icu-uc"), ...pkg("--libs", "icu-i18n", "icu-uc")];
const version = pkg("--modversion", "icu-uc").join("");
const key = createHash("sha256").update(readFileSync(source)).update(version).update(flags.join(" ")).digest("hex").slice(0, 16);
const stamp = `// key ${key}\n`;
if (existsSync(out) && readFileSync(out, "utf8").endsWith(stamp)) process.exit(0);

const dir = join(tmpdir(), `hx-regions-${process.getuid?.() ?? 0}`);
mkdirSync(dir, { recursive: true });
const program = join(dir, `regions-${key}`);
if (!existsSync(program)) {
  const building = `${program}.${process.pid}`;
  execFileSync(process.env.CXX ?? "c++", ["-std=c++20", "-O1", source, "-o", building, ...flags], { stdio: "inherit" });
  renameSync(building, program);
}
const text = execFileSync(program, { encoding: "utf8" });
writeFileSync(out, text + stamp);
