// Builds the component pages the page benchmarks load: each a small entry that draws one
// shipped view from frontend/src, or a plain reference doing the same job, bundled by the
// front end's own Vite and React plugin so the views are compiled exactly as the page is.
//
//   node bench/page/components/build.mjs <out dir>
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, '../../../frontend');
const modules = path.join(frontend, 'node_modules');
const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: build.mjs <out dir>');
  process.exit(2);
}
const load = (p) => import(pathToFileURL(path.join(modules, p)).href);
const { build } = await load('vite/dist/node/index.js');
const { default: react } = await load('@vitejs/plugin-react/dist/index.js');

export const PAGES = ['result', 'result_reference', 'form', 'form_reference', 'flows', 'flows_reference', 'detail', 'detail_reference'];

await build({
  configFile: false,
  root: here,
  base: './',
  logLevel: 'warn',
  clearScreen: false,
  plugins: [react()],
  // The entries live outside the front end's tree: their own imports of React must reach
  // the front end's one copy, the one its views use.
  resolve: {
    alias: [
      { find: /^react$/, replacement: path.join(modules, 'react/index.js') },
      { find: /^react\/(.*)$/, replacement: path.join(modules, 'react/$1') },
      { find: /^react-dom$/, replacement: path.join(modules, 'react-dom/index.js') },
      { find: /^react-dom\/(.*)$/, replacement: path.join(modules, 'react-dom/$1') },
    ],
  },
  // A production build, as the window ships.
  mode: 'production',
  build: {
    outDir: path.resolve(outDir),
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    rolldownOptions: {
      input: Object.fromEntries(PAGES.map((p) => [p, path.join(here, `${p}.html`)])),
    },
  },
});
