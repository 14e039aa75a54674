// Which of the form's messages belongs to a path, and how a union hands its messages down.

/** The first message that is about the path: equal to its text, or it followed by " " or ":". */
export function errorOf(errors: readonly string[], pathText: string): string | undefined {
  for (const e of errors) {
    if (!e.startsWith(pathText)) continue;
    if (e.length === pathText.length) return e;
    const next = e[pathText.length];
    if (next === " " || next === ":") return e;
  }
  return undefined;
}

/**
 * A union's variant is built at the union's own path, but drawn one step deeper (at
 * "value"); its messages are moved to where the variant's controls look for them.
 */
export function moveUnionErrors(errors: readonly string[], unionPath: string, valuePath: string): string[] {
  return errors.map((e) => {
    if (!e.startsWith(unionPath)) return e;
    if (e.length === unionPath.length) return valuePath;
    const next = e[unionPath.length];
    if (next === "." || next === "[" || next === " " || next === ":") return valuePath + e.slice(unionPath.length);
    return e;
  });
}
