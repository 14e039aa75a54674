import { describe, expect, it } from "vitest";
import { markdownUrl } from "./markdownUrl";

describe("markdownUrl", () => {
  it.each([
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["data:image/svg+xml,<svg/>", "data:image/svg+xml,<svg/>"],
    ["data:text/html,<script>x</script>", ""],
    ["javascript:alert(1)", ""],
    ["JavaScript:alert(1)", ""],
    ["vbscript:x", ""],
    ["file:///etc/passwd", ""],
    ["http://example.com/a", "http://example.com/a"],
    ["https://example.com/a?b=c#d", "https://example.com/a?b=c#d"],
    ["HTTPS://example.com", "HTTPS://example.com"],
    ["irc://irc.example.net/chan", "irc://irc.example.net/chan"],
    ["ircs://irc.example.net/chan", "ircs://irc.example.net/chan"],
    ["mailto:a@example.com", "mailto:a@example.com"],
    ["xmpp:a@example.com", "xmpp:a@example.com"],
    ["relative/path", "relative/path"],
    ["/absolute/path", "/absolute/path"],
    ["#anchor", "#anchor"],
    ["?q=1", "?q=1"],
    ["./a:b", "./a:b"],
    ["", ""],
  ])("%s → %s", (url, expected) => {
    expect(markdownUrl(url)).toBe(expected);
  });
});
