// A test-only build of the interface gallery: one page that draws the tree a test hands it.
import { resolve } from "node:path";
import { defineConfig } from "vite";

export default defineConfig({
  root: import.meta.dirname,
  // The end-to-end build serves it from /e2e/gallery/.
  base: process.env.HX_WEB_BASE ?? "/",
  logLevel: "warn",
  build: {
    outDir: process.env.HX_WEB_DIST ?? resolve(import.meta.dirname, "../../../../build/interface-gallery"),
    emptyOutDir: true,
    assetsDir: "_next",
    sourcemap: false,
    reportCompressedSize: false,
  },
});
