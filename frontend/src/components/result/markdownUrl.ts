// The one address filter of both Markdown renderings. Inline images travel as data:image/
// addresses and pass as written; anything else passes only when it is relative or uses a
// scheme that cannot run code in the page (the renderer's own list), else it is emptied.
import { defaultUrlTransform } from "react-markdown";

export function markdownUrl(url: string): string {
  if (url.startsWith("data:image/")) return url;
  return defaultUrlTransform(url);
}
