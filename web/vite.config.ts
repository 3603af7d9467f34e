// The pages' build: one HTML entry per route (web/index.html is "/", web/<route>/index.html is
// "/<route>/", a top-level web/<name>.html is "/<name>.html"), every script, style and asset under
// "/_next/", and public/ copied as it is. The output folder is HX_WEB_DIST or build/web-dist.
import { readdirSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { MOVED, NAV, UNLISTED } from "./src/shell/nav.ts";

const webDir = import.meta.dirname;
const top = resolve(webDir, "..");
// Folders under web/ that hold code, tests or tooling rather than routes.
const NOT_ROUTES = new Set(["src", "tests", "node_modules", "dist"]);

function pageEntries(dir: string, into: Record<string, string> = {}): Record<string, string> {
  for (const item of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, item.name);
    if (item.isDirectory()) {
      if (!NOT_ROUTES.has(item.name) && !item.name.startsWith(".")) pageEntries(path, into);
    } else if (item.name.endsWith(".html") && (dir === webDir || item.name === "index.html")) {
      into[relative(webDir, path).slice(0, -".html".length)] = path;
    }
  }
  return into;
}

// Every screen of the main window is a page of its own, so that reloading it (F5, the memory
// saver, a restarted web process) finds it: each route of the navigation table without a folder of
// its own gets a copy of the main page, which shows the screen the address names.
function routePages(entries: Record<string, string>): Plugin {
  const routes = [...NAV.flatMap((e) => [e.href, ...(e.also ?? []).map((a) => a.href)]), ...UNLISTED, ...Object.keys(MOVED)].filter((href) => href !== "/");
  return {
    name: "route-pages",
    enforce: "post",
    apply: "build",
    generateBundle(_, bundle) {
      const main = bundle["index.html"];
      if (main?.type !== "asset") this.error("the main page index.html was not built");
      for (const href of routes) {
        const name = href.slice(1) + "index";
        if (Object.hasOwn(entries, name)) continue;
        this.emitFile({ type: "asset", fileName: `${name}.html`, source: main.source });
      }
    },
  };
}

const entries = pageEntries(webDir);

export default defineConfig({
  root: webDir,
  base: "/",
  publicDir: resolve(top, "public"),
  plugins: [routePages(entries)],
  logLevel: "warn",
  build: {
    outDir: process.env.HX_WEB_DIST ?? resolve(top, "build/web-dist"),
    emptyOutDir: true,
    assetsDir: "_next",
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      input: entries,
      output: {
        entryFileNames: "_next/[name]-[hash].js",
        chunkFileNames: "_next/[name]-[hash].js",
        assetFileNames: "_next/[name]-[hash][extname]",
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts"],
    globalSetup: ["tests/browser/global-setup.ts"],
    environment: "node",
    testTimeout: 60_000,
    // A browser file's first step may wait for the pages' one build of the run, or its turn behind
    // another Vite build (up to 300 s).
    hookTimeout: 330_000,
  },
});
