// The copy mark "⧉". Few desktop fonts carry that character (it falls back to an empty box),
// so the two squares are drawn; the character stays as the button's text for assistive
// technology and for anything that reads the text.
export function CopyGlyph() {
  return (
    <>
      <svg className="copy-glyph" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false">
        <rect x="1" y="1" width="7" height="7" rx="1" fill="none" stroke="currentColor" strokeWidth="1.2" />
        <rect x="4" y="4" width="7" height="7" rx="1" fill="none" stroke="currentColor" strokeWidth="1.2" />
      </svg>
      <span className="visually-hidden">⧉</span>
    </>
  );
}
