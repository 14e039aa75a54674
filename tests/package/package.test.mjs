// Builds the Debian package from this build tree with CPack and reads it back: its fields,
// its exact file list, the desktop entry (through desktop-file-validate) and the files that
// entry names. Nothing is installed.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

const BUILD = process.env.ZARVO_BUILD_DIR;
const PROGRAM = process.env.ZARVO_EXE;
const ICONS = process.env.ZARVO_ICONS;
const ID = 'vir.erarurud.eza';

let work;
let deb;
let root;

function run(program, args, options = {}) {
  return execFileSync(program, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
}

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-package-'));
  run('cpack', ['-G', 'DEB', '--config', path.join(BUILD, 'CPackConfig.cmake'), '-B', work], { cwd: BUILD });
  const debs = fs.readdirSync(work).filter((f) => f.endsWith('.deb'));
  assert.equal(debs.length, 1, `cpack wrote ${debs.join(', ') || 'no package'}`);
  deb = path.join(work, debs[0]);
  root = path.join(work, 'root');
  run('dpkg-deb', ['-x', deb, root]);
});
after(() => work && fs.rmSync(work, { recursive: true, force: true }));

function field(name) {
  return run('dpkg-deb', ['-f', deb, name]).replace(/\n$/, '');
}

test('the package is named, versioned and described as the product', () => {
  assert.equal(path.basename(deb), 'mcp-zarvo_1.0.2_amd64.deb');
  assert.equal(field('Package'), 'mcp-zarvo');
  assert.equal(field('Version'), '1.0.2');
  assert.equal(field('Architecture'), 'amd64');
  const [synopsis, ...extended] = field('Description').split('\n');
  assert.equal(synopsis, 'MCP Zarvo — inspect and exercise MCP servers');
  assert.match(extended[0] ?? '', /^ A desktop application for people who build or use Model Context Protocol servers/);
  // The libraries the program links reach the dependencies, so apt installs them.
  const depends = field('Depends');
  for (const library of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsecret-1-0', 'libsodium23']) {
    assert.match(depends, new RegExp(`(^|, )${library.replace(/[.+]/g, '\\$&')}( |,|$)`), depends);
  }
});

test('the package holds the executable, the desktop entry and the hicolor icons, and nothing else', () => {
  const listing = run('dpkg-deb', ['-c', deb]).trim().split('\n');
  const files = new Map();
  for (const line of listing) {
    const [mode, , , , , ...rest] = line.split(/\s+/);
    if (!mode.startsWith('d')) files.set(rest.join(' ').replace(/^\.\//, '/'), mode);
  }
  const icons = ['32x32', '128x128', '128x128@2'].map((dir) => `/usr/share/icons/hicolor/${dir}/apps/${ID}.png`);
  assert.deepEqual(
    [...files.keys()].sort(),
    ['/usr/bin/MCP-Zarvo', `/usr/share/applications/${ID}.desktop`, ...icons].sort(),
  );
  assert.equal(files.get('/usr/bin/MCP-Zarvo'), '-rwxr-xr-x');
  assert.equal(files.get(`/usr/share/applications/${ID}.desktop`), '-rw-r--r--');
  // The installed program is the one this tree built.
  assert.ok(fs.readFileSync(path.join(root, 'usr/bin/MCP-Zarvo')).equals(fs.readFileSync(PROGRAM)));
});

test('the desktop entry validates and names the packaged program and icon', () => {
  const entry = path.join(root, `usr/share/applications/${ID}.desktop`);
  const check = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stdout + check.stderr);
  assert.equal(check.stdout + check.stderr, '', 'desktop-file-validate has remarks');

  const lines = fs.readFileSync(entry, 'utf8').split('\n');
  assert.equal(lines[0], '[Desktop Entry]');
  const keys = Object.fromEntries(lines.filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
  assert.equal(keys.Type, 'Application');
  assert.equal(keys.Name, 'MCP Zarvo');
  assert.equal(keys.Comment, 'MCP Zarvo — inspect and exercise MCP servers');
  // Exec names a program on PATH that the package installs there; Icon a theme icon it installs.
  assert.equal(keys.Exec, 'MCP-Zarvo');
  assert.ok(fs.existsSync(path.join(root, 'usr/bin', keys.Exec)));
  assert.equal(keys.Icon, ID);
  for (const [dir, file] of [['32x32', '32x32.png'], ['128x128', '128x128.png'], ['128x128@2', '128x128@2x.png']]) {
    const packaged = fs.readFileSync(path.join(root, `usr/share/icons/hicolor/${dir}/apps/${keys.Icon}.png`));
    assert.ok(packaged.equals(fs.readFileSync(path.join(ICONS, file))), `${dir} is not config/icons/${file}`);
  }
});
