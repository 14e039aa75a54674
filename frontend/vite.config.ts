/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";

// The settings' About tab shows the application icon that config/icons holds for the
// packages, under a name of its own in the asset table.
// (Paths as file URLs: the config is typechecked without node's types.)
const ROOT = new URL(".", import.meta.url);
const APP_ICON = new URL("../config/icons/128x128.png", ROOT);

// Vite turns index.html into an entry module that only imports the page's scripts, so the
// entry's own exports would be lost. Re-exporting them from that module keeps them in the
// built script, where the window's tests import them.
function keepEntryExports(): Plugin {
  return {
    name: "zarvo:keep-entry-exports",
    enforce: "post",
    apply: "build",
    transform(code, id) {
      if (!id.endsWith("/index.html")) return null;
      const entry = /^import ("[^"\n]*\/src\/main\.tsx")/m;
      if (!entry.test(code)) this.error("index.html no longer loads /src/main.tsx as its module script");
      return { code: code.replace(entry, "export * from $1"), map: null };
    },
  };
}

// The window serves the build from an in-program asset table under a strict content
// security policy that trusts exactly one script by its hash, so the build must be one
// script module and one style sheet with no inlined data and no chunks loaded later.
export default defineConfig({
  plugins: [react(), keepEntryExports()],
  clearScreen: false,
  server: {
    port: 1420,
    strictPort: true,
    fs: { allow: [".", decodeURIComponent(APP_ICON.pathname)] },
  },
  build: {
    target: "es2022",
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    // With one chunk there is nothing to preload; the polyfill would only add code.
    modulePreload: false,
    rolldownOptions: {
      // The window's tests reach the transport by importing the served entry.
      preserveEntrySignatures: "exports-only",
      output: {
        codeSplitting: false,
        // The style sheet is named after the entry, as the script is.
        assetFileNames: (asset) => {
          if (asset.names.some((n) => n.endsWith(".css"))) return "assets/index-[hash][extname]";
          if (asset.originalFileNames.some((n) => new URL(n, ROOT).href === APP_ICON.href))
            return "assets/appicon-[hash][extname]";
          return "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "scripts/**/*.test.mjs"],
    // A guard against a hang, not a speed limit: the suite runs beside the C++ tests, and
    // on a loaded machine a jsdom render can take many times its usual second.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
