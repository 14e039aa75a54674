// ESLint over the page's sources and the scripts that drive it in a browser or the window.
// The drivers sit beside the front end (tests/e2e, bench/page), so the run starts in the
// repository's root with this file named (`npm run lint` does that) and every pattern here is
// relative to that root. Any finding fails the run; CTest runs it as frontend_lint.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default defineConfig(
  {
    ignores: ["**/node_modules/**", "**/dist/**", "**/browser-out/**"],
  },
  {
    files: ["frontend/src/**/*.{ts,tsx}", "frontend/*.{js,ts}", "tests/e2e/**/*.mjs", "bench/page/**/*.{mjs,ts,tsx}"],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    linterOptions: { reportUnusedDisableDirectives: "error" },
  },
  {
    files: ["frontend/src/**/*.{ts,tsx}", "bench/page/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // Node scripts that also hand functions to the browser (page.evaluate), so both sets of
    // globals are theirs.
    files: ["tests/e2e/**/*.mjs", "bench/page/**/*.mjs", "frontend/*.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["frontend/vite.config.ts"],
    languageOptions: { globals: globals.node },
  },
);
