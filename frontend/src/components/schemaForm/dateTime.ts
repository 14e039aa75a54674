// A "date-time" field sends RFC 3339 text with an offset, while the browser's date-time
// control speaks wall-clock time without one. These convert between the two: what the
// control shows of a value, and the value an edit in the control writes.

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(?:([Zz])|([+-])(\d{2}):(\d{2}))?$/;

interface Parts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
  ms: number;
}

const pad = (n: number, width = 2): string => String(n).padStart(width, "0");

function daysIn(year: number, month: number): number {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

function valid(p: Parts): boolean {
  return (
    p.year >= 1 &&
    p.year <= 9999 &&
    p.month >= 1 &&
    p.month <= 12 &&
    p.day >= 1 &&
    p.day <= daysIn(p.year, p.month) &&
    p.hour <= 23 &&
    p.minute <= 59 &&
    // A leap second exists in the text but not in the control.
    p.second <= 59
  );
}

/** Milliseconds from a fraction's digits; null when it is finer than the control shows. */
function millis(fraction: string | undefined): number | null {
  if (fraction === undefined) return 0;
  if (/[1-9]/.test(fraction.slice(3))) return null;
  return Number(fraction.slice(0, 3).padEnd(3, "0"));
}

// Years below 100 must not be read as 19xx, so the full-year setters build every date.
function utcTime(p: Parts): number {
  const d = new Date(0);
  d.setUTCFullYear(p.year, p.month - 1, p.day);
  d.setUTCHours(p.hour, p.minute, p.second, p.ms);
  return d.getTime();
}

function localDate(p: Parts): Date {
  const d = new Date(0);
  d.setFullYear(p.year, p.month - 1, p.day);
  d.setHours(p.hour, p.minute, p.second, p.ms);
  return d;
}

function localParts(d: Date): Parts {
  return {
    year: d.getFullYear(),
    month: d.getMonth() + 1,
    day: d.getDate(),
    hour: d.getHours(),
    minute: d.getMinutes(),
    second: d.getSeconds(),
    ms: d.getMilliseconds(),
  };
}

function utcParts(d: Date): Parts {
  return {
    year: d.getUTCFullYear(),
    month: d.getUTCMonth() + 1,
    day: d.getUTCDate(),
    hour: d.getUTCHours(),
    minute: d.getUTCMinutes(),
    second: d.getUTCSeconds(),
    ms: d.getUTCMilliseconds(),
  };
}

function wallText(p: Parts): string {
  const base = `${pad(p.year, 4)}-${pad(p.month)}-${pad(p.day)}T${pad(p.hour)}:${pad(p.minute)}:${pad(p.second)}`;
  return p.ms === 0 ? base : `${base}.${pad(p.ms, 3)}`;
}

/**
 * What the date-time control shows for a value: the empty text for the empty text, the
 * instant in local wall-clock time for text with an offset, text without an offset as
 * it stands; null when the control cannot show the value (not a date-time, a leap
 * second, a fraction finer than milliseconds, a year it cannot hold).
 */
export function controlTextOf(value: string): string | null {
  if (value === "") return "";
  const m = RFC3339.exec(value);
  if (!m) return null;
  const ms = millis(m[7]);
  if (ms === null) return null;
  const p: Parts = {
    year: Number(m[1]),
    month: Number(m[2]),
    day: Number(m[3]),
    hour: Number(m[4]),
    minute: Number(m[5]),
    second: m[6] === undefined ? 0 : Number(m[6]),
    ms,
  };
  if (!valid(p)) return null;
  if (m[8] === undefined && m[9] === undefined) return wallText(p);
  let offsetMinutes = 0;
  if (m[9] !== undefined) {
    const oh = Number(m[10]);
    const om = Number(m[11]);
    if (oh > 23 || om > 59) return null;
    offsetMinutes = (m[9] === "-" ? -1 : 1) * (oh * 60 + om);
  }
  const local = localParts(new Date(utcTime(p) - offsetMinutes * 60_000));
  return valid(local) ? wallText(local) : null;
}

/**
 * The value an edit in the control writes: the wall-clock time with seconds and the
 * local offset of that instant, e.g. 2025-06-01T10:30:00+02:00. A time that a clock
 * change skips is written as the instant the browser makes of it, so the text and its
 * offset always agree. The empty text stays empty; text the control never yields is
 * kept as typed.
 */
export function valueOfControlText(text: string): string {
  if (text === "") return "";
  const m = RFC3339.exec(text);
  if (!m || m[8] !== undefined || m[9] !== undefined) return text;
  const ms = millis(m[7]);
  const p: Parts = {
    year: Number(m[1]),
    month: Number(m[2]),
    day: Number(m[3]),
    hour: Number(m[4]),
    minute: Number(m[5]),
    second: m[6] === undefined ? 0 : Number(m[6]),
    ms: ms ?? 0,
  };
  if (!valid(p)) return text;
  const d = localDate(p);
  const wall = localParts(d);
  const offset = (utcTime(wall) - d.getTime()) / 60_000;
  // Offsets of local mean time before time zones were not whole minutes; RFC 3339 has
  // no form for them, so such an instant is written in UTC.
  if (!Number.isInteger(offset) || !valid(wall)) {
    const utc = utcParts(d);
    return valid(utc) ? wallText(utc) + "Z" : text;
  }
  const sign = offset < 0 ? "-" : "+";
  const abs = Math.abs(offset);
  return `${wallText(wall)}${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** What the date control shows for a value: the value itself when it is a full date it can hold, else null. */
export function dateControlTextOf(value: string): string | null {
  if (value === "") return "";
  const m = DATE.exec(value);
  if (!m) return null;
  const p: Parts = { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]), hour: 0, minute: 0, second: 0, ms: 0 };
  return valid(p) ? value : null;
}
