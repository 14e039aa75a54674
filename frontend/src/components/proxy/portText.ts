// The port field's text: whatever is typed or pasted keeps only its digits, at most five.

export const PORT_MESSAGE = "Port must be 1–65535.";

export function portDigits(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, 5);
}

/** The port the text names, or null when it is empty or out of range. */
export function portValue(text: string): number | null {
  if (text === "") return null;
  const n = Number(text);
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : null;
}
