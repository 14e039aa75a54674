import { describe, expect, test } from "vitest";
import { displayName, nameParts } from "./nameDisplay";

describe("displayName", () => {
  test.each([
    ["a plain name", "echo", "echo"],
    ["a right-to-left override", "invoice\u202Egnp.exe", "invoice⟨U+202E⟩gnp.exe"],
    ["isolates and marks of direction", "\u2066a\u2067b\u2068c\u2069\u200E\u200F\u061C", "⟨U+2066⟩a⟨U+2067⟩b⟨U+2068⟩c⟨U+2069⟩⟨U+200E⟩⟨U+200F⟩⟨U+061C⟩"],
    ["embeddings and their end", "\u202Ax\u202B\u202C\u202D", "⟨U+202A⟩x⟨U+202B⟩⟨U+202C⟩⟨U+202D⟩"],
    ["a zero-width space inside", "ec\u200Bho", "ec⟨U+200B⟩ho"],
    ["a joiner at the end", "echo\u200D", "echo⟨U+200D⟩"],
    ["nothing but a zero-width space", "\u200B", "⟨U+200B⟩"],
    ["word joiner, byte-order mark, soft hyphen", "a\u2060b\uFEFFc\u00ADd", "a⟨U+2060⟩b⟨U+FEFF⟩c⟨U+00AD⟩d"],
    ["spaces that pass for a plain one", "a\u00A0b\u2003c\u3000d", "a⟨U+00A0⟩b⟨U+2003⟩c⟨U+3000⟩d"],
    ["a plain space stays", "a b", "a b"],
    ["fillers that draw nothing", "\u3164x\u115F\u2800", "⟨U+3164⟩x⟨U+115F⟩⟨U+2800⟩"],
    ["line breaks, tab and other controls", "a\nb\tc\u0000\u007F\u0085", "a⟨U+000A⟩b⟨U+0009⟩c⟨U+0000⟩⟨U+007F⟩⟨U+0085⟩"],
    ["line and paragraph separators", "a\u2028b\u2029", "a⟨U+2028⟩b⟨U+2029⟩"],
    ["a tag character beyond the first plane", "x\u{E0041}", "x⟨U+E0041⟩"],
    ["a variation selector", "ok\uFE0F", "ok⟨U+FE0F⟩"],
    ["a lone surrogate", "a\uD800b", "a⟨U+D800⟩b"],
    ["letters of other scripts and emoji stay", "שלום мир 😀 ü", "שלום мир 😀 ü"],
    ["an empty name", "", ""],
  ])("%s", (_name, name, shown) => {
    expect(displayName(name)).toBe(shown);
  });

  test("look-alike names no longer look alike", () => {
    const shown = ["echo", "ec\u200Bho", "echo\u200D", "echo\u00A0"].map(displayName);
    expect(new Set(shown).size).toBe(shown.length);
  });

  test("marks are parts of their own, between the runs of the name's text", () => {
    expect(nameParts("in\u202Evoice\u200B")).toEqual([
      { text: "in", mark: false },
      { text: "⟨U+202E⟩", mark: true },
      { text: "voice", mark: false },
      { text: "⟨U+200B⟩", mark: true },
    ]);
    expect(nameParts("")).toEqual([]);
  });
});
