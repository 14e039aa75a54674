// How the program starts and restarts: without a display, with a real keychain, and the
// page's restart request, which must bring up a new process on the same data.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';
import { APP_ID, FIXTURES, PROGRAM, dataDir, invoke, startApp, stopApp, waitGone } from './app.mjs';
import { closeWindowOf, focusNothing, hasFocus } from './x11.mjs';

let xvfb;
before(async () => {
  xvfb = await h.startXvfb();
});
after(() => h.stopAll());

test('without a display the program exits with status 1 and says why', async () => {
  const home = h.makeHome();
  try {
    const env = h.windowEnv({ display: '', homeEnv: home.env, extra: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
    const child = spawn(PROGRAM, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (t) => (stderr += t));
    const code = await h.within(new Promise((resolve) => child.on('exit', (c) => resolve(c))), 60000, 'the program without a display');
    assert.equal(code, 1, stderr);
    assert.equal(stderr, 'error while running MCP Zarvo: failed to initialize GTK: no display is set (DISPLAY or WAYLAND_DISPLAY)\n');
  } finally {
    home.remove();
  }
});

test('with a keychain the master key goes there, not into a file', async () => {
  const home = h.makeHome();
  let app;
  try {
    app = await startApp({ display: xvfb.display, home, keyring: true });
    assert.equal((await invoke(app.session, 'app_info')).ok?.name, 'MCP Zarvo');
    assert.ok(!fs.existsSync(path.join(dataDir(home), 'master.key')), 'master.key written although a keychain was there');
    // Ask the same private bus the window uses; the secret itself is never printed.
    const bus = h.processEnv(app.pid).DBUS_SESSION_BUS_ADDRESS;
    assert.ok(bus && !bus.includes('nonexistent'), `no session bus in the window: ${bus}`);
    const lookup = spawnSync('secret-tool', ['lookup', 'service', APP_ID, 'username', 'master-key'], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus },
      encoding: 'utf8',
      timeout: 30000,
    });
    assert.equal(lookup.status, 0, 'no master-key entry in the keychain');
    assert.equal(lookup.stdout.trim().length, 44, 'the keychain entry is not a Base64 key of 32 bytes');
  } finally {
    await stopApp(app);
    home.remove();
  }
});

// Whether this machine has a GPU render node the tests' user may open, as the window asks.
function hasRenderNode() {
  let names;
  try {
    names = fs.readdirSync('/dev/dri').filter((name) => name.startsWith('renderD'));
  } catch {
    return false;
  }
  return names.some((name) => {
    try {
      fs.accessSync(path.join('/dev/dri', name), fs.constants.R_OK | fs.constants.W_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// WebKit's threaded compositor and Mesa's software rasteriser run as named threads of the
// web process: without a GPU neither may be there, with one the compositor stays.
test('the page is composited on a GPU only where there is one', async () => {
  const home = h.makeHome();
  let app;
  try {
    app = await startApp({ display: xvfb.display, home });
    assert.equal((await invoke(app.session, 'app_info')).ok?.name, 'MCP Zarvo');
    const web = h.descendantsOf(app.pid).filter((pid) => h.processName(pid) === 'WebKitWebProces');
    assert.equal(web.length, 1, `web processes: ${web}`);
    const threads = fs.readdirSync(`/proc/${web[0]}/task`).map((tid) => {
      try {
        return fs.readFileSync(`/proc/${web[0]}/task/${tid}/comm`, 'utf8').trim();
      } catch {
        return '';
      }
    });
    const compositing = threads.filter((name) => /Compositor|llvmpipe/.test(name));
    if (hasRenderNode()) assert.ok(compositing.some((name) => /Compositor/.test(name)), `no compositor thread: ${threads}`);
    else assert.deepEqual(compositing, [], `compositing on software OpenGL: ${threads}`);
  } finally {
    await stopApp(app);
    home.remove();
  }
});

// Starts the program once more in `env` and resolves with its exit status and stderr.
async function launchAgain(env) {
  const child = spawn(PROGRAM, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (t) => (stderr += t));
  const code = await h.within(
    new Promise((resolve) => child.on('exit', (c, signal) => resolve(c ?? signal))),
    60000,
    'a second launch on the same data directory',
  ).catch((error) => {
    child.kill('SIGKILL');
    throw error;
  });
  return { code, stderr };
}

// One instance per data directory: a second launch either hands over to the first over
// the session bus (its window comes forward, the launch ends with 0) or, without a bus,
// finds the directory locked and says so (status 1). The first one runs on unharmed.
test('a second launch on the same data directory leaves the first one alone', async (t) => {
  for (const bus of [false, true]) {
    await t.test(bus ? 'with a session bus' : 'without a session bus', async () => {
      const home = h.makeHome();
      let app;
      try {
        app = await startApp({ display: xvfb.display, home, keyring: bus });
        const added = await invoke(app.session, 'server_add', {
          name: 'first',
          transport: { transport: 'stdio', command: 'true', args: [], envKeys: [] },
          secrets: { bearerToken: null, headers: {}, env: {}, oauthFlowId: null },
        });
        assert.ok('ok' in added, JSON.stringify(added));
        const env = { ...app.env };
        if (bus) env.DBUS_SESSION_BUS_ADDRESS = h.processEnv(app.pid).DBUS_SESSION_BUS_ADDRESS;
        if (bus) await focusNothing(xvfb.display);
        const second = await launchAgain(env);
        if (bus) {
          assert.equal(second.code, 0, second.stderr);
          let focused = false;
          for (let i = 0; i < 200 && !focused; ++i) {
            focused = await hasFocus(xvfb.display, app.pid);
            if (!focused) await new Promise((resolve) => setTimeout(resolve, 50));
          }
          assert.ok(focused, 'the first window did not come forward');
        } else {
          assert.equal(second.code, 1, second.stderr);
          const expected = `error while running MCP Zarvo: ${dataDir(home)} is in use by another instance of MCP Zarvo\n`;
          assert.ok(second.stderr.startsWith(expected), second.stderr);
        }
        const list = await invoke(app.session, 'servers_list');
        assert.deepEqual(list.ok?.map((s) => s.name), ['first'], JSON.stringify(list));
      } finally {
        await stopApp(app);
        home.remove();
      }
    });
  }
});

// Closed by its close button, the window ends the program, which leaves nothing critical
// in its output: with a session bus it also gives up the data directory's name there.
test('a closed window ends the program without a critical or a failed assertion in its output', async (t) => {
  for (const bus of [false, true]) {
    await t.test(bus ? 'with a session bus' : 'without a session bus', async () => {
      const home = h.makeHome();
      const log = path.join(home.home, 'window-output.log');
      let app;
      try {
        app = await startApp({ display: xvfb.display, home, keyring: bus, log });
        assert.equal((await invoke(app.session, 'app_info')).ok?.name, 'MCP Zarvo');
        // The page's console goes to the window's output: the marker shows it reaches the log.
        await app.session.execute(`console.log('zarvo close marker');`);
        await closeWindowOf(xvfb.display, app.pid);
        await waitGone(app.pid);
        const { driver } = app;
        await stopApp(app);
        app = undefined;
        await h.within(driver.child.closed, 30000, 'the end of the window output');
        const output = fs.readFileSync(log, 'utf8');
        assert.ok(output.includes('zarvo close marker'), 'the window output did not reach the log');
        // GLib's messages go to the program's own log files, the rest to its output.
        const logs = path.join(dataDir(home), 'logs');
        const files = fs.readdirSync(logs).map((name) => path.join(logs, name));
        assert.ok(files.length > 0, 'the program wrote no log file');
        const texts = [output, ...files.map((file) => fs.readFileSync(file, 'utf8'))];
        const bad = texts.flatMap((text) => text.split('\n')).filter((line) => /CRITICAL|assertion/i.test(line));
        assert.deepEqual(bad, []);
      } finally {
        await stopApp(app);
        home.remove();
      }
    });
  }
});

// Resolves once something accepts connections at "host:port" (bounded).
async function acceptsConnections(address) {
  const [host, port] = address.split(':');
  for (let i = 0; i < 300; ++i) {
    const up = await new Promise((resolve) => {
      const socket = net.createConnection({ host, port: Number(port) });
      socket.once('connect', () => resolve(socket.destroy() || true));
      socket.once('error', () => resolve(false));
    });
    if (up) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`the restarted process serves no inspector at ${address}`);
}

// Every process on this HOME but this one: the program and the WebKit helpers it started,
// which can outlive it by a moment and go on writing their caches there.
function processesOn(home) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (h.processEnv(Number(entry)).HOME === home.home) out.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return out;
}

// The processes that run the program on this HOME (read from /proc).
function programsOn(home) {
  const real = fs.realpathSync(PROGRAM);
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.realpathSync(`/proc/${entry}/exe`) !== real) continue;
      if (h.processEnv(Number(entry)).HOME === home.home) out.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return out;
}

test('plugin:process|restart brings up a new process on the same data', async () => {
  const home = h.makeHome();
  let app;
  let attached;
  try {
    // The new process can serve the inspector's port only once the old one has let it go;
    // the leak scan at the old one's exit would hold the port for seconds, so this start
    // goes without it.
    const asan = `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0`;
    app = await startApp({ display: xvfb.display, home, extra: { ASAN_OPTIONS: asan } });
    const transport = { transport: 'stdio', command: process.execPath, args: [path.join(FIXTURES, 'echo.mjs')], envKeys: [] };
    const added = await invoke(app.session, 'server_add', {
      name: 'kept-across-restart',
      transport,
      secrets: { bearerToken: null, headers: {}, env: {}, oauthFlowId: null },
    });
    assert.ok('ok' in added, JSON.stringify(added));
    const inspector = h.processEnv(app.pid).WEBKIT_INSPECTOR_SERVER;

    // The call is not awaited: the process it would answer from ends.
    await app.session.executeAsync(
      `const done = arguments[0];
       import(document.querySelector('script[type=module]').src).then((m) => { m.invoke('plugin:process|restart', {}).catch(() => {}); done(true); });`,
    );
    await waitGone(app.pid);
    let fresh = [];
    for (let i = 0; i < 600 && fresh.length === 0; ++i) {
      fresh = programsOn(home).filter((pid) => pid !== app.pid);
      if (fresh.length === 0) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(fresh.length, 1, 'no new process on the same HOME after the restart');
    const [pid] = fresh;
    assert.equal(h.processEnv(pid).HOME, home.home);

    // The new process keeps the automation switch and the inspector address it was
    // started with, so a driver attached to it can ask it for the stored servers.
    const env = h.processEnv(pid);
    assert.equal(env.WEBKIT_INSPECTOR_SERVER, inspector);
    assert.deepEqual(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, 2), ['--automation']);
    await acceptsConnections(inspector);
    attached = await h.startDriver({ env: app.env, target: inspector });
    const session = await attached.newSession(undefined, undefined, 120000);
    await session.setScriptTimeout(60000);
    const list = await invoke(session, 'servers_list');
    assert.deepEqual(
      list.ok?.map((s) => s.name),
      ['kept-across-restart'],
      JSON.stringify(list),
    );
    await session.delete();
    process.kill(pid, 'SIGTERM');
    await waitGone(pid);
  } finally {
    await attached?.stop();
    await stopApp(app);
    for (let i = 0; i < 100; ++i) {
      const left = processesOn(home);
      if (left.length === 0) break;
      for (const pid of left) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // gone
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    home.remove();
  }
});
