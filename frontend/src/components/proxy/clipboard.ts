// One way the proxy view writes the clipboard; a missing clipboard is a failure like any other.
export async function writeClipboard(text: string): Promise<void> {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") throw "Clipboard unavailable";
  await clipboard.writeText(text);
}
