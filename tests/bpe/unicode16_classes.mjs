// Prints the Unicode 16 classes of the o200k_base expression as the reference encoders
// have them (gpt-tokenizer ships tiktoken's Unicode 16 tables), one JSON object:
// {"letters": [[lo, hi], ...], "numbers", "upper", "lower", "space"}.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(new URL('../fixtures/package.json', import.meta.url));
const root = dirname(require.resolve('gpt-tokenizer/package.json'));
const data = await import(pathToFileURL(join(root, 'esm/encodingParams/unicode16Data.js')).href);

const classes = {
  letters: data.UNICODE_16_LETTER_RANGES,
  numbers: data.UNICODE_16_NUMBER_RANGES,
  upper: data.UNICODE_16_O200K_UPPER_RANGES,
  lower: data.UNICODE_16_O200K_LOWER_RANGES,
  space: String.raw`\p{White_Space}`,
};
const out = {};
for (const [name, body] of Object.entries(classes)) {
  const re = new RegExp(`^[${body}]$`, 'u');
  const ranges = [];
  for (let c = 0; c <= 0x10ffff; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    if (!re.test(String.fromCodePoint(c))) continue;
    const last = ranges[ranges.length - 1];
    if (last && last[1] === c - 1) last[1] = c;
    else ranges.push([c, c]);
  }
  out[name] = ranges;
}
process.stdout.write(JSON.stringify(out) + '\n');
