// Writes golden.jsonl: texts and their o200k_base counts from tiktoken's encode_ordinary.
//
//   node tests/bpe/make_golden.mjs > tests/bpe/golden.jsonl
//
// Each line is {"name", "count"} with the text as one of
//   "text"                  the text itself
//   "text" and "repeat"     the text repeated that many times (long runs stay short here)
//   "hex"                   bytes that need not be UTF-8; counted as their lossy decoding
import { generator, lossy, tiktoken } from './reference.mjs';

const enc = tiktoken();
const count = (text) => enc.encode_ordinary(text).length;
const cases = [];
const add = (name, text) => cases.push({ name, text, count: count(text) });
const addRepeat = (name, text, repeat) => cases.push({ name, text, repeat, count: count(text.repeat(repeat)) });
const addHex = (name, hex) => cases.push({ name, hex, count: count(lossy(Buffer.from(hex, 'hex'))) });

add('empty', '');
add('one letter', 'a');
add('english', 'The quick brown fox jumps over the lazy dog.');
add('latin accents', 'Ça va? Élève, naïve façade, smørrebrød, Ærø, Łódź, İstanbul, ğüşöç, Dvořák, résumé');
add('german compound', 'Donaudampfschifffahrtsgesellschaftskapitänsmütze und Rindfleischetikettierungsüberwachungsaufgabenübertragungsgesetz');
add('cyrillic', 'Съешь же ещё этих мягких французских булок, да выпей чаю. Привет, мир!');
add('greek', 'Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Καλημέρα κόσμε');
add('chinese', '我能吞下玻璃而不伤身体。你好，世界！人工智能正在改变世界。');
add('japanese', 'いろはにほへと ちりぬるを わかよたれそ つねならむ。カタカナとひらがな、漢字。');
add('korean', '다람쥐 헌 쳇바퀴에 타고파. 안녕하세요, 세계!');
add('arabic', 'نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر ومغلف بجلد أزرق. مرحبا بالعالم');
add('hebrew', 'דג סקרן שט בים מאוכזב ולפתע מצא חברה. שלום עולם');
add('devanagari', 'ऋषियों को सताने वाले दुष्ट राक्षसों के राजा रावण का सर्वनाश करने वाले विष्णुवतार भगवान श्रीराम');
add('thai', 'เป็นมนุษย์สุดประเสริฐเลิศคุณค่า กว่าบรรดาฝูงสัตว์เดรัจฉาน สวัสดีชาวโลก');
add('mixed scripts', 'Hello мир 世界 عالم שלום नमस्ते สวัสดี 안녕 γειά');
add('emoji', 'I ❤️ 🍕 and 🚀🚀🚀! 😀😃😄😁 👍🏽 🇩🇪🇯🇵');
add('zwj sequences', '👨‍👩‍👧‍👦 family, 🏳️‍🌈 flag, 👩🏾‍💻 coder, 🧑‍🤝‍🧑, ❤️‍🔥');
add('combining marks', 'e\u0301 a\u0308 n\u0303 Z\u0351\u0363\u0364\u0300\u0301 o\u0302\u0323 \u0915\u094D\u0937 cafe\u0301');
add('combining mark alone', '\u0301\u0302 \u0301a \u0303');
// A mark may stand before a word and also start one: before capitals alone it is a piece
// of its own.
add('mark before capitals', '\n\u0320\u10C0. 1\u0321\u0541 x\n\u0320\u10C1\u10C2 \u0301AB.');
add('contractions lower', "it's don't they're we've I'm you'll he'd");
add('contractions upper', "IT'S DON'T THEY'RE WE'VE I'M YOU'LL HE'D");
add('contractions mixed', "It'S dOn'T they'Re We'Ve i'M you'Ll HE'd 'LL 'S 'T 'RE");
add('contractions bare', "'s 't 're 've 'm 'll 'd ''s x'x 'ss");
add('contraction long s', "it'\u017F IT'\u017F \u017F'\u017F");
add('apostrophes', "rock 'n' roll, ‘quoted’ ’tis o’clock");
for (const n of [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 20, 25, 31, 32, 33, 64, 100]) {
  let digits = '';
  for (let i = 0; i < n; ++i) digits += String((i * 7 + 3) % 10);
  add(`digits ${n}`, digits);
}
add('numbers in text', 'In 2024, 1,234,567.89 USD; pi=3.14159265; 0x1F; 1e-10; v1.2.3; ٣٤٥ ४५६ ๑๒๓ ①②③ Ⅻ');
add('space kinds', 'a\u00A0b\u1680c\u180Ed\u2000e\u2001f\u2002g\u2003h\u2004i\u2005j\u2006k\u2007l\u2008m\u2009n\u200Ao\u2028p\u2029q\u202Fr\u205Fs\u3000t\u0085u\u000Bv\u000Cw');
add('space runs', 'a\u00A0\u00A0\u00A0b \u3000\u3000c\u2003 \u2003d\u180E\u180Ee \u1680 \u1680f');
add('tabs and newlines', 'a\tb\t\tc\n\nd\r\ne\r\n\r\nf\n \n \ng\r\r\rh');
add('crlf mixes', 'line one\r\nline two\n\r\nline three\r\n\r\n\r\n  indented\r\n\t\ttabbed\r\n');
add('trailing spaces', 'trailing   ');
add('trailing newline spaces', 'end\n   ');
add('only spaces', '          ');
add('only newlines', '\n\n\n\n');
add('leading spaces', '    leading');
add('space before punctuation', 'a  !b ,, c ... d?!');
add('json', '{"name":"get_weather","description":"Get the current weather","inputSchema":{"type":"object","properties":{"city":{"type":"string"},"units":{"enum":["c","f"]}},"required":["city"]}}');
add('json pretty', '{\n  "jsonrpc": "2.0",\n  "id": 42,\n  "result": {\n    "tools": [],\n    "nextCursor": null\n  }\n}\n');
add('json escapes', '{"a":"line\\nbreak \\"quoted\\" \\u00e9 \\\\ back"}');
add('cpp source', '#include <vector>\nint main() {\n  std::vector<int> v{1, 2, 3};\n  for (auto& x : v) x *= 2; // double\n  return v.size() > 2 ? 0 : 1;\n}\n');
add('python source', 'def f(x: int) -> int:\n    """Doc."""\n    if x <= 1:\n        return x\n    return f(x - 1) + f(x - 2)\n\nprint([f(i) for i in range(10)])\n');
add('rust source', 'fn main() {\n    let s: &str = "hi";\n    println!("{s}");\n}\n');
add('paths and urls', 'https://example.com/a/b?c=d&e=f#g /usr/local/bin C:\\Windows\\System32 ../../x.y');
add('punctuation runs', '!!!??? ... --- === *** ### @@@ $$$ %%% ^^^ &&& ((( ))) [[[ ]]] {{{ }}} <<< >>> /// \\\\\\ |||');
add('punct then newlines', 'end.\n\nnext;\r\n/then//\n');
add('special token text', 'before <|endoftext|> after <|endofprompt|> and <|fim_prefix|>');
add('special token alone', '<|endoftext|>');
add('markdown', '# Title\n\n- item **bold** and _italic_\n- `code` [link](http://x.y)\n\n> quote\n\n| a | b |\n|---|---|\n| 1 | 2 |\n');
add('new letters unicode 15 16', 'a\u{31350}b \u{31351}\u{31352} x\u{2EBF0}y \u{11F04}\u{11F05} \u{1E4D0}\u{1E4D1} z\u{16D40}');
add('new digits unicode 16', '\u{1E4F0}\u{1E4F1}\u{1E4F2}\u{1E4F3} a\u{16130}\u{16131} \u{10D40}7');
add('new marks unicode 16', 'A\u{0897}b \u{0CF3}x \u{113B8}\u{113B9}');
add('unassigned and private use', '\u{E000}\u{F8FF} \u{10FFFD} \u{0378}\u{0379} a\u{E0001}b');
add('replacement character', 'bad \uFFFD byte \uFFFD\uFFFD');
add('bom', '\uFEFFstart');
add('control characters', '\u0000\u0001\u0007\u001B[0m\u007F\u0080\u009F');

addRepeat('64 KiB of one letter', 'a', 65536);
addRepeat('64 KiB of one capital', 'A', 65536);
addRepeat('long run of a CJK letter', '中', 20000);
addRepeat('long run of digits', '7', 10000);
addRepeat('long run of spaces', ' ', 20000);
add('long run of spaces then a word', ' '.repeat(3000) + 'word');
addRepeat('long run of newlines', '\n', 5000);
addRepeat('long run of punctuation', '=-', 5000);
addRepeat('long run of an emoji', '😀', 3000);
addRepeat('repeated word without spaces', 'hello', 2000);
addRepeat('repeated syllables', 'abcd', 1000);
addRepeat('repeated capitalised', 'Ab', 1000);

// Long pieces of varied bytes, so the heap-based merge is held to the reference.
const g = generator(7);
const randomWord = (alphabet, n) => Array.from({ length: n }, () => g.pick(alphabet)).join('');
const lowerLatin = [...'abcdefghijklmnopqrstuvwxyz'];
const latin = [...'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZéèüöäßñç'];
const cyrillic = [...'абвгдеёжзийклмнопрстуфхцчшщъыьэюя'];
const han = [...'的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长'];
for (const [name, alphabet, n] of [
  ['random lower word 200', lowerLatin, 200],
  ['random lower word 1000', lowerLatin, 1000],
  ['random latin word 500', latin, 500],
  ['random cyrillic word 400', cyrillic, 400],
  ['random han run 300', han, 300],
]) add(name, randomWord(alphabet, n));
add('base64 blob', Buffer.from(Array.from({ length: 600 }, (_, i) => (i * 73 + 11) % 256)).toString('base64'));
add('hex blob', Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 37 + 5) % 256)).toString('hex'));

// Ill-formed UTF-8.
addHex('lone continuation byte', '61806263');
addHex('truncated two-byte', '61c3');
addHex('truncated three-byte', '61e282');
addHex('truncated four-byte', '61f09f98');
addHex('cut emoji mid text', '6869f09f9820776f726c64');
addHex('overlong slash', '61c0af62');
addHex('surrogate', '61eda08062');
addHex('above U+10FFFF', '61f490808062');
addHex('invalid lead bytes', 'f5f6f7f8f9fafbfcfdfeff');
addHex('mixed valid and invalid', 'e4bda0e5a5bd80e4b896c3e7958c');
addHex('latin-1 bytes', '4772fc df652c2063616ec774'.replace(/ /g, ''));
addHex('bytes after a word', '776f7264e2');

for (const c of cases) process.stdout.write(JSON.stringify(c) + '\n');
enc.free();
