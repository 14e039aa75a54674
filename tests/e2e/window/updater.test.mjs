// The self-updater driven from the page in the real window: a release host on 127.0.0.1
// (https with the test CA), a manifest and payload signed with a minisign key made here,
// and a scratch file standing in for the program that an install replaces.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';
import { FIXTURES, PROGRAM, invoke, startApp, stopApp, waitForFile, waitGone } from './app.mjs';

const CERTS = path.join(h.REPO_ROOT, 'tests/http/certs');

// A minisign key: the public key file as the program's setting takes it (Base64 of the
// whole file), and a signer that writes signature files the same way.
function minisignKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyId = crypto.randomBytes(8);
  const idText = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  const file = `untrusted comment: minisign public key: ${idText}\n${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;
  const sign = (payload) => {
    const signature = crypto.sign(null, payload, privateKey);
    const trusted = 'timestamp:1765843200\tfile:payload';
    const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
    const text =
      'untrusted comment: signature from minisign secret key\n' +
      `${Buffer.concat([Buffer.from('Ed'), keyId, signature]).toString('base64')}\n` +
      `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
    return Buffer.from(text).toString('base64');
  };
  return { pubkey: Buffer.from(file).toString('base64'), sign };
}

let xvfb;
let home;
let app;
let host;
let port;
const key = minisignKey();
const files = fs.mkdtempSync('/tmp/zarvo-e2e-updates-');
const program = path.join(files, 'program');
const OLD = Buffer.from('#!/bin/sh\necho old\n');

function publish(version, payload, signature) {
  fs.writeFileSync(path.join(files, 'payload'), payload);
  const manifest = {
    version,
    notes: 'Fixes',
    pub_date: '2026-12-01T00:00:00Z',
    platforms: { 'linux-x86_64': { signature, url: `https://127.0.0.1:${port}/files/payload` } },
  };
  fs.writeFileSync(path.join(files, 'latest.json'), JSON.stringify(manifest));
}

before(async () => {
  fs.writeFileSync(program, OLD, { mode: 0o755 });
  host = spawn(process.execPath, [path.join(FIXTURES, 'update_server.mjs')], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: {
      ...process.env,
      FIXTURE_UPDATE_DIR: files,
      FIXTURE_TLS_CERT: path.join(CERTS, 'localhost.pem'),
      FIXTURE_TLS_KEY: path.join(CERTS, 'localhost.key'),
    },
  });
  port = await h.within(
    new Promise((resolve, reject) => {
      host.stdout.setEncoding('utf8');
      host.stdout.on('data', (text) => {
        const m = /listening (\d+)/.exec(text);
        if (m) resolve(Number(m[1]));
      });
      host.on('exit', () => reject(new Error('the release host ended')));
    }),
    30000,
    'the release host',
  );
  xvfb = await h.startXvfb();
  home = h.makeHome();
  app = await startApp({
    display: xvfb.display,
    home,
    extra: {
      ZARVO_UPDATER_ENDPOINT: `https://127.0.0.1:${port}/files/latest.json`,
      ZARVO_UPDATER_PUBKEY: key.pubkey,
      ZARVO_UPDATER_CA_FILE: path.join(CERTS, 'ca.pem'),
      ZARVO_UPDATER_EXECUTABLE: program,
    },
  });
});
after(async () => {
  await stopApp(app).catch(() => {});
  await h.stopAll();
  host?.stdin.end();
  home?.remove();
  fs.rmSync(files, { recursive: true, force: true });
});

// check, then download_and_install with a progress channel; every outcome in one answer.
async function checkAndInstall(session = app.session) {
  return session.executeAsync(
    `const done = arguments[0];
     import(document.querySelector('script[type=module]').src).then(async (m) => {
       const update = await m.invoke('plugin:updater|check');
       if (!update) return done({ update });
       const events = [];
       const channel = new m.Channel((e) => events.push(e));
       try {
         const installed = await m.invoke('plugin:updater|download_and_install', { onEvent: channel, rid: update.rid });
         done({ update, installed, events });
       } catch (error) {
         done({ update, error, events });
       }
     }).catch((e) => done({ failed: String(e) }));`,
  );
}

test('an older or equal version is no update', async () => {
  for (const version of ['1.0.1', '1.0.2', 'v1.0.2']) {
    publish(version, Buffer.from('new'), key.sign(Buffer.from('new')));
    const r = await checkAndInstall();
    assert.deepEqual(r, { update: null }, version);
  }
});

test('a payload whose signature does not verify is refused and the program stays as it was', async () => {
  const payload = Buffer.from('#!/bin/sh\necho tampered\n');
  publish('1.0.3', payload, key.sign(Buffer.from('#!/bin/sh\necho signed\n')));
  const r = await checkAndInstall();
  assert.equal(r.update?.version, '1.0.3', JSON.stringify(r));
  assert.equal(typeof r.error, 'string', JSON.stringify(r));
  assert.deepEqual(fs.readFileSync(program), OLD);
  assert.deepEqual(fs.readdirSync(files).sort(), ['latest.json', 'payload', 'program']);
});

test('a newer signed version is found, downloaded with progress and installed in place', async () => {
  const payload = Buffer.alloc(100000, 'x');
  publish('1.0.3', payload, key.sign(payload));
  const r = await checkAndInstall();
  assert.ok(r.update, JSON.stringify(r));
  assert.equal(r.update.version, '1.0.3');
  assert.equal(r.update.currentVersion, '1.0.2');
  assert.equal(r.update.body, 'Fixes');
  assert.equal(r.installed, null, JSON.stringify(r));
  const names = r.events.map((e) => e.event);
  assert.equal(names[0], 'Started');
  assert.equal(r.events[0].data.contentLength, payload.length);
  assert.equal(names.at(-1), 'Finished');
  const chunks = r.events.filter((e) => e.event === 'Progress').reduce((n, e) => n + e.data.chunkLength, 0);
  assert.equal(chunks, payload.length);
  assert.deepEqual(fs.readFileSync(program), payload);
  assert.equal(fs.statSync(program).mode & 0o777, 0o755);
});

test('a resource id the updater never gave out is refused', async () => {
  const r = await invoke(app.session, 'plugin:updater|download_and_install', { onEvent: 1, rid: 99999 });
  assert.ok('error' in r, JSON.stringify(r));
  const closed = await invoke(app.session, 'plugin:resources|close', { rid: 99999 });
  assert.ok('error' in closed, JSON.stringify(closed));
});

// The real case: an update installed over the very file the running program was started
// from, then the page's restart. The new process must run from that path (the new
// program), not from the old file, which is gone from the directory by then.
test('after an install over the running program the restart starts the installed program', async () => {
  const place = fs.mkdtempSync('/tmp/zarvo-e2e-installed-');
  const copy = path.join(place, 'MCP-Zarvo');
  const marker = path.join(place, 'started');
  const ownHome = h.makeHome();
  let own;
  try {
    fs.copyFileSync(PROGRAM, copy);
    fs.chmodSync(copy, 0o755);
    // The new "program" says where it was started from, as whom and with what.
    const payload = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$0" "$$" "$@" > '${marker}.part' && mv '${marker}.part' '${marker}'\n`);
    publish('1.0.3', payload, key.sign(payload));
    own = await startApp({
      display: xvfb.display,
      home: ownHome,
      program: copy,
      extra: {
        ZARVO_UPDATER_ENDPOINT: `https://127.0.0.1:${port}/files/latest.json`,
        ZARVO_UPDATER_PUBKEY: key.pubkey,
        ZARVO_UPDATER_CA_FILE: path.join(CERTS, 'ca.pem'),
        // The leak scan at exit would only slow the old process's end.
        ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0`,
      },
    });
    assert.ok(own.pid, 'the copy runs no window');
    const r = await checkAndInstall(own.session);
    assert.equal(r.installed, null, JSON.stringify(r));
    assert.deepEqual(fs.readFileSync(copy), payload);
    assert.equal(fs.statSync(copy).mode & 0o777, 0o755);

    await own.session.executeAsync(
      `const done = arguments[0];
       import(document.querySelector('script[type=module]').src).then((m) => { m.invoke('plugin:process|restart', {}).catch(() => {}); done(true); });`,
    );
    await waitGone(own.pid);
    const [started, pid, ...args] = (await waitForFile(marker, (t) => t.endsWith('\n'))).trimEnd().split('\n');
    assert.equal(started, copy);
    assert.notEqual(Number(pid), own.pid);
    assert.deepEqual(args, ['--automation']);
  } finally {
    await stopApp(own).catch(() => {});
    ownHome.remove();
    fs.rmSync(place, { recursive: true, force: true });
  }
});
