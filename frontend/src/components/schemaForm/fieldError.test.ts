import { describe, expect, it } from "vitest";
import { errorOf, moveUnionErrors } from "./fieldError";

describe("errorOf", () => {
  const errors = ["ab is required", "a.b: \"x\" is not a number", "a must be ≥ 1", "a.b must be ≤ 3", "(root) has duplicate keys"];
  it.each<[string, string | undefined]>([
    ["a", "a must be ≥ 1"],
    ["ab", "ab is required"],
    ["a.b", 'a.b: "x" is not a number'],
    ["a.", undefined],
    ["b", undefined],
    ["a.b.c", undefined],
  ])("%s", (path, expected) => {
    expect(errorOf(errors, path)).toBe(expected);
  });
  it("takes a message equal to the path text", () => {
    expect(errorOf(["x.y", "x.y is required"], "x.y")).toBe("x.y");
  });
});

describe("moveUnionErrors", () => {
  it.each<[string, string]>([
    ["u is required", "u.value is required"],
    ['u: "a" is not a number', 'u.value: "a" is not a number'],
    ["u.x is required", "u.value.x is required"],
    ["u[0] is required", "u.value[0] is required"],
    ["u", "u.value"],
    ["uv is required", "uv is required"],
    ["w.u is required", "w.u is required"],
  ])("%s", (message, moved) => {
    expect(moveUnionErrors([message], "u", "u.value")).toEqual([moved]);
  });
});
