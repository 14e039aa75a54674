// scripts/bootstrap's package sets, read through --list, and the set each Makefile target
// installs, read from `make -n` (which prints the recipes without running them).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SCRIPT = path.join(ROOT, 'scripts/bootstrap');

function list(set) {
  const r = spawnSync(SCRIPT, ['--list', set], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, '');
  const names = r.stdout.split('\n');
  assert.equal(names.pop(), '', 'the list ends with a newline');
  for (const name of names) assert.match(name, /^[a-z0-9][a-z0-9+.-]+$/, `"${name}" is one Debian package name`);
  assert.equal(new Set(names).size, names.length, `${set} names a package twice`);
  return names;
}

// What a user who only builds and runs the program must not be given.
const TEST_ONLY = [
  'chromium',
  'xvfb',
  'xauth',
  'imagemagick',
  'x11-utils',
  'xclip',
  'webkit2gtk-driver',
  'libgtest-dev',
  'libgmock-dev',
  'googletest',
  'libbenchmark-dev',
  'clang',
  'libclang-rt-14-dev',
  'nghttp2-client',
  'tk8.6',
  'libsecret-tools',
];

test('the run set builds the program and holds nothing only the tests use', () => {
  const run = list('run');
  for (const pkg of ['build-essential', 'cmake', 'ninja-build', 'pkg-config', 'libwebkit2gtk-4.1-dev', 'libsecret-1-dev', 'libboost1.81-dev'])
    assert.ok(run.includes(pkg), `run lacks ${pkg}`);
  const found = run.filter((pkg) => TEST_ONLY.includes(pkg));
  assert.deepEqual(found, [], 'run names test-only packages');
});

test('each larger set holds every package of the smaller ones', () => {
  const run = list('run');
  const screenshot = list('screenshot');
  const all = list('test');
  assert.deepEqual(run.filter((pkg) => !screenshot.includes(pkg)), [], 'screenshot lacks packages of run');
  assert.deepEqual(run.filter((pkg) => !all.includes(pkg)), [], 'test lacks packages of run');
  assert.deepEqual(screenshot.filter((pkg) => !all.includes(pkg)), [], 'test lacks packages of screenshot');
  for (const pkg of ['xvfb', 'x11-utils', 'imagemagick']) assert.ok(screenshot.includes(pkg), `screenshot lacks ${pkg}`);
  assert.deepEqual(TEST_ONLY.filter((pkg) => !all.includes(pkg)), [], 'test lacks packages the tests use');
});

test('an unknown set or a missing one is refused without installing anything', () => {
  for (const args of [['--list'], ['--list', 'everything'], ['everything'], ['run', 'test'], ['--list', 'run', 'test']]) {
    const r = spawnSync(SCRIPT, args, { encoding: 'utf8' });
    assert.equal(r.status, 2, `${args.join(' ')}: ${r.stdout}${r.stderr}`);
    assert.match(r.stderr, /^usage: scripts\/bootstrap/, args.join(' '));
    assert.equal(r.stdout, '', args.join(' '));
  }
});

// Which sets `make TARGET` would install, in the order it would install them.
// The flags of a make this test runs under (ctest under `make test`) stay with that one.
function bootstrapsOf(target) {
  const { MAKEFLAGS, MFLAGS, MAKELEVEL, ...env } = process.env;
  const out = execFileSync('make', ['-n', '-C', ROOT, '--no-print-directory', target], { encoding: 'utf8', env });
  return [...out.matchAll(/^scripts\/bootstrap(?: (\S+))?$/gm)].map((m) => m[1] ?? 'test');
}

test('each make target installs its set', () => {
  const cases = [
    ['run', ['run']],
    ['release', ['run']],
    ['package', ['run']],
    ['screenshot', ['screenshot']],
    ['debug', ['test']],
    ['test', ['test']],
    ['bench', ['test']],
    ['bench-smoke', ['test']],
    ['fuzz', ['test']],
    ['tsan', ['test']],
    ['readme-screenshot', ['test']],
  ];
  for (const [target, sets] of cases) assert.deepEqual(bootstrapsOf(target), sets, `make ${target}`);
});
