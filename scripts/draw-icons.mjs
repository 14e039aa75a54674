#!/usr/bin/env node
// Draws the application icon: a blue rounded square with a white "Z" stroke, at the
// sizes the packages and the window use, and writes the PNGs and the window's raw
// 32 × 32 RGBA pixels into config/icons/. Pure arithmetic and zlib, so the same pixels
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

const PNGS = [
  ["32x32.png", 32],
  ["128x128.png", 128],
  ["128x128@2x.png", 256],
];

function main() {
  const check = process.argv.includes("--check");
  let stale = [];
  for (const [name, size] of PNGS) {
    const rgba = drawIcon(size);
    const file = join(ICON_DIR, name);
    if (check) {
      let decoded = null;
      try {
        decoded = decodePng(readFileSync(file));
      } catch {}
      if (!decoded || decoded.size !== size || !decoded.rgba.equals(rgba)) stale.push(name);
    } else writeFileSync(file, encodePng(size, rgba));
  }
  const raw = drawIcon(32);
  const rawFile = join(ICON_DIR, "32x32.rgba");
  if (check) {
    let committed = null;
    try {
      committed = readFileSync(rawFile);
    } catch {}
    if (!committed || !committed.equals(raw)) stale.push("32x32.rgba");
  } else writeFileSync(rawFile, raw);
  if (stale.length) {
    console.error(`draw-icons: ${stale.join(", ")} differ from the drawing; run node scripts/draw-icons.mjs`);
    process.exit(1);
  }
}

main();
