#!/usr/bin/env node
// Draws the application icon: a blue rounded square with a white "Z" stroke, at the
// sizes the packages and the window use, and writes the PNGs, the Windows and macOS icon
// files made of the same drawing and the window's raw 32 × 32 RGBA pixels into
// config/icons/. Pure arithmetic and zlib, so the same pixels
// come out on every machine.
//
//   node scripts/draw-icons.mjs          write the files
//   node scripts/draw-icons.mjs --check  exit 1 when a committed file's pixels differ

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync, inflateSync } from "node:zlib";

const ICON_DIR = join(dirname(fileURLToPath(import.meta.url)), "..", "config", "icons");
const BACKGROUND = [0x2f, 0x5b, 0xd3];
const MARK = [0xff, 0xff, 0xff];
const SAMPLES = 4; // per axis: 16 samples a pixel smooth the edges

// Everything is drawn on a unit square.
const INSET = 1 / 32;
const RADIUS = 7 / 32;
const STROKE = 3 / 32;
const Z_PATH = [
  [9 / 32, 10 / 32],
  [23 / 32, 10 / 32],
  [9 / 32, 22 / 32],
  [23 / 32, 22 / 32],
];

function insideRoundedSquare(x, y) {
  const lo = INSET + RADIUS;
  const hi = 1 - INSET - RADIUS;
  const dx = Math.max(lo - x, 0, x - hi);
  const dy = Math.max(lo - y, 0, y - hi);
  return dx * dx + dy * dy <= RADIUS * RADIUS && x >= INSET && x <= 1 - INSET && y >= INSET && y <= 1 - INSET;
}

function distanceToSegment(x, y, [ax, ay], [bx, by]) {
  const vx = bx - ax;
  const vy = by - ay;
  const t = Math.min(1, Math.max(0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)));
  const px = ax + t * vx - x;
  const py = ay + t * vy - y;
  return Math.sqrt(px * px + py * py);
}

function onMark(x, y) {
  for (let i = 0; i + 1 < Z_PATH.length; i++) {
    if (distanceToSegment(x, y, Z_PATH[i], Z_PATH[i + 1]) <= STROKE / 2) return true;
  }
  return false;
}

export function drawIcon(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const n = SAMPLES * SAMPLES;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let square = 0;
      let mark = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const x = (px + (sx + 0.5) / SAMPLES) / size;
          const y = (py + (sy + 0.5) / SAMPLES) / size;
          if (!insideRoundedSquare(x, y)) continue;
          square++;
          if (onMark(x, y)) mark++;
        }
      }
      const o = (py * size + px) * 4;
      if (square === 0) continue;
      // Colour of the covered samples; alpha is their share of the pixel.
      for (let c = 0; c < 3; c++) {
        rgba[o + c] = Math.round((BACKGROUND[c] * (square - mark) + MARK[c] * mark) / square);
      }
      rgba[o + 3] = Math.round((255 * square) / n);
    }
  }
  return rgba;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

export function encodePng(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0; // filter: none
    rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    PNG_SIGNATURE,
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Reads back a PNG this script wrote (8-bit RGBA, filter none); anything else is a mismatch.
export function decodePng(png) {
  if (!png.subarray(0, 8).equals(PNG_SIGNATURE)) return null;
  let offset = 8;
  let size = 0;
  const idat = [];
  while (offset + 8 <= png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString("ascii", offset + 4, offset + 8);
    const data = png.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      if (data.readUInt32BE(0) !== data.readUInt32BE(4) || data[8] !== 8 || data[9] !== 6) return null;
      size = data.readUInt32BE(0);
    } else if (type === "IDAT") idat.push(data);
    offset += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(idat));
  if (rows.length !== size * (size * 4 + 1)) return null;
  const rgba = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    if (rows[y * (size * 4 + 1)] !== 0) return null;
    rows.copy(rgba, y * size * 4, y * (size * 4 + 1) + 1, (y + 1) * (size * 4 + 1));
  }
  return { size, rgba };
}

// The drawing at each size is made once: the containers below repeat sizes.
const drawn = new Map();
function drawnAt(size) {
  if (!drawn.has(size)) drawn.set(size, drawIcon(size));
  return drawn.get(size);
}

function pngMatches(png, size) {
  let decoded = null;
  try {
    decoded = decodePng(png);
  } catch {}
  return decoded !== null && decoded.size === size && decoded.rgba.equals(drawnAt(size));
}

// Windows icon: a directory of PNG images (Vista and later read PNG entries), the 256-pixel
// one written as width and height 0, as the format says.
const ICO_SIZES = [16, 24, 32, 48, 64, 256];

export function encodeIco(sizes) {
  const images = sizes.map((size) => encodePng(size, drawnAt(size)));
  const head = Buffer.alloc(6 + 16 * sizes.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // icon, not cursor
  head.writeUInt16LE(sizes.length, 4);
  let offset = head.length;
  sizes.forEach((size, i) => {
    const e = 6 + 16 * i;
    head[e] = size % 256;
    head[e + 1] = size % 256;
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(images[i].length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  return Buffer.concat([head, ...images]);
}

// Each entry's size as its directory states it and the image it points at.
export function readIco(ico) {
  if (ico.length < 6 || ico.readUInt16LE(0) !== 0 || ico.readUInt16LE(2) !== 1) return null;
  const count = ico.readUInt16LE(4);
  if (ico.length < 6 + 16 * count) return null;
  const entries = [];
  for (let i = 0; i < count; i++) {
    const e = 6 + 16 * i;
    const width = ico[e] || 256;
    const height = ico[e + 1] || 256;
    const length = ico.readUInt32LE(e + 8);
    const offset = ico.readUInt32LE(e + 12);
    if (width !== height || offset + length > ico.length) return null;
    entries.push({ size: width, png: ico.subarray(offset, offset + length) });
  }
  return entries;
}

// macOS icon: PNG elements under the types that the platform's iconutil writes for a full
// icon set, the "@2x" ones (ic11 to ic14, ic10) being the double-density images.
const ICNS_TYPES = [
  ["icp4", 16],
  ["ic11", 32],
  ["icp5", 32],
  ["ic12", 64],
  ["ic07", 128],
  ["ic13", 256],
  ["ic08", 256],
  ["ic14", 512],
  ["ic09", 512],
  ["ic10", 1024],
];

export function encodeIcns(types) {
  const elements = types.map(([type, size]) => {
    const png = encodePng(size, drawnAt(size));
    const head = Buffer.alloc(8);
    head.write(type, 0, "ascii");
    head.writeUInt32BE(8 + png.length, 4);
    return Buffer.concat([head, png]);
  });
  const head = Buffer.alloc(8);
  head.write("icns", 0, "ascii");
  head.writeUInt32BE(8 + elements.reduce((n, e) => n + e.length, 0), 4);
  return Buffer.concat([head, ...elements]);
}

// Each element's type and data, or null when the container's lengths do not add up.
export function readIcns(icns) {
  if (icns.length < 8 || icns.toString("ascii", 0, 4) !== "icns" || icns.readUInt32BE(4) !== icns.length) return null;
  const elements = [];
  for (let offset = 8; offset < icns.length; ) {
    if (offset + 8 > icns.length) return null;
    const length = icns.readUInt32BE(offset + 4);
    if (length < 8 || offset + length > icns.length) return null;
    elements.push({ type: icns.toString("ascii", offset, offset + 4), png: icns.subarray(offset + 8, offset + length) });
    offset += length;
  }
  return elements;
}

function containerMatches(entries, expected) {
  return (
    entries !== null &&
    entries.length === expected.length &&
    entries.every((entry, i) => entry.key === expected[i][0] && pngMatches(entry.png, expected[i][1]))
  );
}

// Every file of config/icons: how to make it, and whether a committed copy shows the drawing.
const OUTPUTS = [
  ...[
    ["32x32.png", 32],
    ["128x128.png", 128],
    ["128x128@2x.png", 256],
  ].map(([name, size]) => ({
    name,
    make: () => encodePng(size, drawnAt(size)),
    matches: (bytes) => pngMatches(bytes, size),
  })),
  {
    name: "32x32.rgba",
    make: () => drawnAt(32),
    matches: (bytes) => bytes.equals(drawnAt(32)),
  },
  {
    name: "icon.ico",
    make: () => encodeIco(ICO_SIZES),
    matches: (bytes) =>
      containerMatches(
        readIco(bytes)?.map((e) => ({ key: e.size, png: e.png })) ?? null,
        ICO_SIZES.map((size) => [size, size]),
      ),
  },
  {
    name: "icon.icns",
    make: () => encodeIcns(ICNS_TYPES),
    matches: (bytes) => containerMatches(readIcns(bytes)?.map((e) => ({ key: e.type, png: e.png })) ?? null, ICNS_TYPES),
  },
];

function main() {
  const check = process.argv.includes("--check");
  const stale = [];
  for (const output of OUTPUTS) {
    const file = join(ICON_DIR, output.name);
    if (!check) {
      writeFileSync(file, output.make());
      continue;
    }
    let committed = null;
    try {
      committed = readFileSync(file);
    } catch {}
    if (!committed || !output.matches(committed)) stale.push(output.name);
  }
  if (stale.length) {
    console.error(`draw-icons: ${stale.join(", ")} differ from the drawing; run node scripts/draw-icons.mjs`);
    process.exit(1);
  }
}

main();
