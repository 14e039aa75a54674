// How the proxy view writes the clipboard. WebKit allows a write only while the click is
// being handled, so text still being fetched (the token) is written at once as a promised
// blob; writeText is the fallback where ClipboardItem is missing.
export async function writeClipboard(text: string | Promise<string>): Promise<void> {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard) throw "Clipboard unavailable";
  if (typeof text !== "string" && typeof ClipboardItem === "function" && typeof clipboard.write === "function") {
    const blob = text.then((t) => new Blob([t], { type: "text/plain" }));
    // A failed fetch is reported by the caller; the blob's own rejection is not news.
    blob.catch(() => undefined);
    await clipboard.write([new ClipboardItem({ "text/plain": blob })]);
    return;
  }
  if (typeof clipboard.writeText !== "function") throw "Clipboard unavailable";
  await clipboard.writeText(await text);
}

/**
 * Copies text still being fetched; a failure reports the fetch's own error when that is
 * what failed, else the clipboard's.
 */
export function copyFetched(text: Promise<string>): Promise<void> {
  const write = writeClipboard(text);
  return write.catch((e: unknown) =>
    text.then(
      () => Promise.reject(e),
      (fetchError: unknown) => Promise.reject(fetchError),
    ),
  );
}
