// Closing a window the way a window manager does: a WM_DELETE_WINDOW client message sent
// over the X11 protocol to the top-level window of a given process. Under Xvfb there is no
// window manager to click, and WebDriver's Close Window only asks the page (the web view's
// "close" signal), which is not what a user's close does. The client speaks just the few
// requests it needs, one at a time, over the display's local socket.
import net from 'node:net';
import { within } from './harness.mjs';

class X11 {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiting = null;
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.waiting?.();
    });
  }

  static async open(display) {
    const number = /^:(\d+)/.exec(display)?.[1];
    if (number === undefined) throw new Error(`not a local display: ${display}`);
    const socket = net.createConnection(`/tmp/.X11-unix/X${number}`);
    await within(new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject)), 10000, 'X11 connect');
    const x = new X11(socket);
    // Little-endian, protocol 11.0, no authorisation (Xvfb here runs without -auth).
    const setup = Buffer.alloc(12);
    setup.write('l', 0);
    setup.writeUInt16LE(11, 2);
    socket.write(setup);
    const head = await x.read(8);
    const body = await x.read(head.readUInt16LE(6) * 4);
    if (head[0] !== 1) throw new Error(`X11 setup refused: ${body.subarray(0, head[1]).toString()}`);
    const vendorLength = body.readUInt16LE(16);
    const formats = body[21];
    const screens = 32 + Math.ceil(vendorLength / 4) * 4 + formats * 8;
    x.root = body.readUInt32LE(screens);
    return x;
  }

  async read(n) {
    for (let i = 0; i < 1000 && this.buffer.length < n; ++i) {
      await within(new Promise((resolve) => (this.waiting = resolve)), 10000, 'X11 read');
      this.waiting = null;
    }
    const out = this.buffer.subarray(0, n);
    this.buffer = this.buffer.subarray(n);
    return out;
  }

  // Sends one request and returns its reply (header and extra data); events are skipped.
  async request(bytes) {
    this.socket.write(bytes);
    for (let i = 0; i < 1000; ++i) {
      const packet = await this.read(32);
      if (packet[0] === 0) throw new Error(`X11 error ${packet[1]} for request ${bytes[0]}`);
      if (packet[0] === 1) return Buffer.concat([packet, await this.read(packet.readUInt32LE(4) * 4)]);
    }
    throw new Error('X11: no reply');
  }

  async atom(name) {
    const padded = Math.ceil(name.length / 4) * 4;
    const req = Buffer.alloc(8 + padded);
    req[0] = 16; // InternAtom
    req.writeUInt16LE(2 + padded / 4, 2);
    req.writeUInt16LE(name.length, 4);
    req.write(name, 8, 'latin1');
    return (await this.request(req)).readUInt32LE(8);
  }

  async children(window) {
    const req = Buffer.alloc(8);
    req[0] = 15; // QueryTree
    req.writeUInt16LE(2, 2);
    req.writeUInt32LE(window, 4);
    const reply = await this.request(req);
    const count = reply.readUInt16LE(16);
    return Array.from({ length: count }, (_, i) => reply.readUInt32LE(32 + 4 * i));
  }

  // The first 32-bit value of a property, or undefined when the window has none.
  async cardinal(window, property) {
    const req = Buffer.alloc(24);
    req[0] = 20; // GetProperty
    req.writeUInt16LE(6, 2);
    req.writeUInt32LE(window, 4);
    req.writeUInt32LE(property, 8);
    req.writeUInt32LE(0, 12); // any type
    req.writeUInt32LE(0, 16);
    req.writeUInt32LE(1, 20);
    const reply = await this.request(req);
    return reply[1] === 32 && reply.readUInt32LE(16) > 0 ? reply.readUInt32LE(32) : undefined;
  }

  async sendDelete(window) {
    const protocols = await this.atom('WM_PROTOCOLS');
    const del = await this.atom('WM_DELETE_WINDOW');
    const req = Buffer.alloc(44);
    req[0] = 25; // SendEvent, no propagation, no event mask: to the window's owner
    req.writeUInt16LE(11, 2);
    req.writeUInt32LE(window, 4);
    const ev = req.subarray(12);
    ev[0] = 33; // ClientMessage
    ev[1] = 32; // format
    ev.writeUInt32LE(window, 4);
    ev.writeUInt32LE(protocols, 8);
    ev.writeUInt32LE(del, 12);
    ev.writeUInt32LE(0, 16); // CurrentTime
    this.socket.write(req);
    // A round trip, so the event has been handled by the server before this returns.
    await this.atom('WM_PROTOCOLS');
  }

  // SetInputFocus: the keyboard focus to `window` (the root: no application's).
  async focus(window) {
    const req = Buffer.alloc(12);
    req[0] = 42; // SetInputFocus
    req[1] = 1; // revert to PointerRoot
    req.writeUInt16LE(3, 2);
    req.writeUInt32LE(window, 4);
    req.writeUInt32LE(0, 8); // CurrentTime
    this.socket.write(req);
    await this.atom('WM_PROTOCOLS'); // a round trip: done before this returns
  }

  // Whether `window` is mapped and all its ancestors are (GetWindowAttributes' map-state).
  async viewable(window) {
    const req = Buffer.alloc(8);
    req[0] = 3; // GetWindowAttributes
    req.writeUInt16LE(2, 2);
    req.writeUInt32LE(window, 4);
    return (await this.request(req))[26] === 2; // IsViewable
  }

  async focused() {
    const req = Buffer.alloc(4);
    req[0] = 43; // GetInputFocus
    req.writeUInt16LE(1, 2);
    return (await this.request(req)).readUInt32LE(8);
  }

  close() {
    this.socket.destroy();
  }
}

// The top-level windows of process `pid` (by _NET_WM_PID), GDK's hidden leader included.
async function windowsOf(x, pid) {
  const wmPid = await x.atom('_NET_WM_PID');
  const out = [];
  for (const w of await x.children(x.root)) if ((await x.cardinal(w, wmPid)) === pid) out.push(w);
  return out;
}

// Takes the keyboard focus away from every window, as another application would.
export async function focusNothing(display) {
  const x = await X11.open(display);
  try {
    await x.focus(x.root);
  } finally {
    x.close();
  }
}

// Takes the keyboard focus away to no window at all (X's None). With the focus on the root
// the window under the pointer still counts as focused for GDK; with None none does, as
// when another application's window is in front.
export async function focusNone(display) {
  const x = await X11.open(display);
  try {
    await x.focus(0);
  } finally {
    x.close();
  }
}

// Gives the keyboard focus to the top-level window of process `pid`, as a window manager
// does when its window is clicked. GDK's hidden leader window is never mapped, and the
// server refuses the focus for an unmapped window, so the mapped one is chosen.
export async function focusWindowOf(display, pid) {
  const x = await X11.open(display);
  try {
    for (const w of await windowsOf(x, pid)) {
      if (!(await x.viewable(w))) continue;
      await x.focus(w);
      return;
    }
    throw new Error(`no mapped top-level window of process ${pid} on ${display}`);
  } finally {
    x.close();
  }
}

// Whether the keyboard focus is on a top-level window of process `pid`.
export async function hasFocus(display, pid) {
  const x = await X11.open(display);
  try {
    const focused = await x.focused();
    return (await windowsOf(x, pid)).includes(focused);
  } finally {
    x.close();
  }
}

// Asks the top-level window of process `pid` on `display` to close, as a window manager's
// close button does.
export async function closeWindowOf(display, pid) {
  const x = await X11.open(display);
  try {
    // GDK's hidden client-leader window carries the pid too; it ignores the message.
    let sent = 0;
    for (const w of await windowsOf(x, pid)) {
      await x.sendDelete(w);
      ++sent;
    }
    if (sent === 0) throw new Error(`no top-level window of process ${pid} on ${display}`);
  } finally {
    x.close();
  }
}
