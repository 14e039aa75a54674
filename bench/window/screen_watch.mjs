// Watches an Xvfb screen for the first frame in which a window shows content. Xvfb started
// with -fbdir keeps its framebuffer in a memory-mapped XWD file, so a frame is read with one
// file read, without asking the X server for anything (a GetImage would queue behind the
// very drawing it watches). The reading runs in a worker thread, away from the event loop
// that drives WebDriver.
//
// A frame has content when the pixels that differ from the empty screen (the window's area)
// have many colours: a mapped window and an empty web view are each one colour, and a frame
// caught half-way between the two has two or three, but text drawn with anti-aliasing has
// dozens.
import fs from 'node:fs';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const CONTENT_COLOURS = 16; // fewer colours than this are backgrounds and edges, not a drawn page
const ROW_STEP = 2;
const FRAME_MS = 10; // how often the screen is read: a frame's cost is a few ms of one core

// Where the pixels of an XWD file start and how they are laid out. The header's fields are
// 32-bit big-endian; Xvfb writes its own pixels in the server's order (little-endian here).
export function xwdLayout(fd) {
  const head = Buffer.alloc(100);
  fs.readSync(fd, head, 0, 100, 0);
  const field = (i) => head.readUInt32BE(4 * i);
  const layout = {
    offset: field(0) + field(19) * 12, // header and name, then the colour map
    width: field(4),
    height: field(5),
    bitsPerPixel: field(11),
    bytesPerLine: field(12),
  };
  if (layout.bitsPerPixel !== 32 || field(7) !== 0 || layout.bytesPerLine !== layout.width * 4)
    throw new Error(`screen_watch: unexpected framebuffer layout ${JSON.stringify(layout)} (want 32 bpp, LSB first)`);
  return layout;
}

// What one frame shows against the blank screen (one colour): how many pixels changed, the
// rows they lie in and how many colours they have, counted up to `enough`. Every
// `rowStep`th row is looked at: a line of text is many rows high.
export function frameContent(frame, blankColour, width, { enough = CONTENT_COLOURS, rowStep = ROW_STEP } = {}) {
  const colours = [];
  let changed = 0;
  let first = -1;
  let last = -1;
  let previous = blankColour; // runs of one colour are the rule: the list is searched once a run
  for (let row = 0; row < frame.length; row += width * rowStep) {
    for (let i = row; i < row + width; ++i) {
      const p = frame[i] & 0xffffff;
      if (p === blankColour) continue;
      ++changed;
      if (first < 0) first = i;
      last = i;
      if (p !== previous) {
        previous = p;
        if (colours.length < enough && !colours.includes(p)) colours.push(p);
      }
    }
  }
  const rows = changed ? { y0: Math.floor(first / width), y1: Math.floor(last / width) } : null;
  return { changed, colours: colours.length, rows };
}

// How many pixels of a frame differ from its first one (0: one colour, as an empty root).
function unevenPixels(frame) {
  const p0 = frame[0] & 0xffffff;
  let n = 0;
  for (let i = 1; i < frame.length; ++i) if ((frame[i] & 0xffffff) !== p0) ++n;
  return n;
}

// Main-thread side: one worker per screen, one watch at a time.
export class ScreenWatch {
  constructor(file) {
    this.worker = new Worker(new URL(import.meta.url), { workerData: { file } });
    this.worker.unref();
    this.waiters = [];
    this.worker.on('message', (m) => {
      if (m.error) {
        for (const w of this.waiters.splice(0)) w.reject(new Error(m.error));
        return;
      }
      this.waiters.shift()?.resolve(m);
    });
    this.worker.on('error', (e) => {
      for (const w of this.waiters.splice(0)) w.reject(e);
    });
  }

  // Resolves once the blank frame is taken (the screen empty), with `done`: a promise of
  // { atNs (process.hrtime.bigint() at the first frame with content), mappedNs (at the first
  // frame with the window), frames, scanMs (per frame), ... },
  // or of { timedOut: true } after `limitMs`. `keep` (a file name) saves that frame as PPM.
  async arm({ limitMs = 60000, keep } = {}) {
    const armed = new Promise((resolve, reject) => this.waiters.push({ resolve, reject }));
    const done = new Promise((resolve, reject) => this.waiters.push({ resolve, reject }));
    done.catch(() => {}); // a failure is seen where `done` is awaited
    this.worker.postMessage({ limitMs, keep });
    await armed;
    return { done };
  }

  stop() {
    return this.worker.terminate();
  }
}

function writePpm(file, frame, width, height) {
  const body = Buffer.alloc(width * height * 3);
  for (let i = 0, o = 0; i < width * height; ++i, o += 3) {
    const p = frame[i];
    body[o] = (p >> 16) & 0xff;
    body[o + 1] = (p >> 8) & 0xff;
    body[o + 2] = p & 0xff;
  }
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), body]));
}

function workerMain() {
  const fd = fs.openSync(workerData.file, 'r');
  const layout = xwdLayout(fd);
  const size = layout.width * layout.height * 4;
  const blankBuf = Buffer.alloc(size);
  const frameBuf = Buffer.alloc(size);
  const blank = new Uint32Array(blankBuf.buffer, blankBuf.byteOffset, size / 4);
  const frame = new Uint32Array(frameBuf.buffer, frameBuf.byteOffset, size / 4);
  const nap = new Int32Array(new SharedArrayBuffer(4));
  const read = (buf) => {
    for (let done = 0; done < size; ) {
      const n = fs.readSync(fd, buf, done, size - done, layout.offset + done);
      if (n <= 0) throw new Error('screen_watch: short framebuffer read');
      done += n;
    }
  };
  parentPort.on('message', ({ limitMs, keep }) => {
    try {
      // The blank frame is an empty screen: a window of the start before may still be
      // going away.
      for (let tries = 0; ; ++tries) {
        read(blankBuf);
        if (unevenPixels(blank) === 0) break;
        if (tries > 2500) throw new Error('screen_watch: the screen does not become empty (another window on it?)');
        Atomics.wait(nap, 0, 0, 2);
      }
      parentPort.postMessage({ armed: true });
      const limit = process.hrtime.bigint() + BigInt(limitMs) * 1000000n;
      let frames = 0;
      let busyNs = 0n;
      let mappedNs; // the first frame with the window on the screen
      for (;;) {
        const at = process.hrtime.bigint();
        read(frameBuf);
        const seen = frameContent(frame, blank[0] & 0xffffff, layout.width);
        busyNs += process.hrtime.bigint() - at;
        ++frames;
        if (mappedNs === undefined && seen.changed > 0) mappedNs = at;
        if (seen.colours >= CONTENT_COLOURS) {
          if (keep) writePpm(keep, frame, layout.width, layout.height);
          parentPort.postMessage({ atNs: at, mappedNs, frames, scanMs: Number(busyNs) / 1e6 / frames, ...seen });
          return;
        }
        if (at > limit) {
          parentPort.postMessage({ timedOut: true, frames, ...seen });
          return;
        }
        const spent = Number(process.hrtime.bigint() - at) / 1e6;
        if (spent < FRAME_MS) Atomics.wait(nap, 0, 0, FRAME_MS - spent);
      }
    } catch (error) {
      parentPort.postMessage({ error: String(error?.stack ?? error) });
    }
  });
}

if (!isMainThread) workerMain();
