// The program's real asset table, generated from the front end's build, and the window icon.

#include "app/embedded_assets.hpp"
#include "app/window_icon.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

namespace {

// Checks the asset table built into the program by following the page's own references: from the
// index page to its script and style sheet, and from the style sheet to the fonts. Each step reads
// its asset through decoded(), which records a failure and returns an empty string instead of
// ending the test, so callers go on with empty text. Page, script and style sheet are searched as
// plain text with regular expressions, which ties the patterns to the build's formatting. The icon
// tests compare embedded bytes with files on disk.
std::string decoded(std::string_view path) {
  const shell::EmbeddedAsset* asset = shell::find_asset(app::embedded_assets(), path);
  if (!asset) {
    ADD_FAILURE() << path << " is not in the table";
    return {};
  }
  auto bytes = shell::decode_asset(*asset);
  if (!bytes.ok()) {
    ADD_FAILURE() << path << ": " << bytes.error();
    return {};
  }
  return *bytes;
}

// Builds a Content-Security-Policy hash source, whose single quotes are part of the syntax. A
// 32-byte digest takes 4 * ((32 + 2) / 3) = 44 base64 characters, and the extra byte holds the NUL
// that EVP_EncodeBlock appends, so the buffer can be read as a C string.
std::string csp_hash_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// Every <script ...> start tag of the page, with its attributes.
std::vector<std::string> script_tags(const std::string& html) {
  const std::regex tag(R"(<script\b[^>]*>)", std::regex::icase);
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

// A missing attribute and an empty one both give an empty string. Only double-quoted values are
// recognised.
std::string attribute(const std::string& tag, const std::string& name) {
  const std::regex attr("\\b" + name + "=\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(tag, m, attr) ? m[1].str() : std::string();
}

TEST(EmbeddedAssets, IndexPageIsTheWindowsPage) {
  const std::string html = decoded("/index.html");
  EXPECT_NE(html.find("<meta charset=\"UTF-8\""), std::string::npos);
  EXPECT_NE(html.find("name=\"viewport\""), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<link rel=\"icon\" type=\"image/svg+xml\" href=\"/icon.svg\""), std::string::npos);
  // The icon that the page links must be served from the table too.
  EXPECT_NE(shell::find_asset(app::embedded_assets(), "/icon.svg"), nullptr);
  // With neither a style element nor a style attribute in the page, its styling has to come from
  // the linked sheet.
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find(" style="), std::string::npos);
}

TEST(EmbeddedAssets, PageLoadsOneModuleScriptFromTheTableAndTheHashIsItsDigest) {
  const std::string html = decoded("/index.html");
  const auto tags = script_tags(html);
  // Must stop the test on failure, because tags[0] is read below.
  ASSERT_EQ(tags.size(), 1u) << html;
  EXPECT_EQ(attribute(tags[0], "type"), "module");
  const std::string src = attribute(tags[0], "src");
  ASSERT_FALSE(src.empty()) << "an inline script: " << tags[0];
  // Nothing between the tags: the one script is loaded, never written into the page.
  const auto open = html.find(tags[0]);
  // Compares the nine characters right after the start tag, the length of the closing tag.
  EXPECT_EQ(html.compare(open + tags[0].size(), 9, "</script>"), 0);

  // The part after "index-" varies, so the tests read the script's path from the page instead of
  // spelling it out.
  EXPECT_TRUE(std::regex_match(src, std::regex(R"(/assets/index-[A-Za-z0-9_-]+\.js)"))) << src;
  const std::string js = decoded(src);
  ASSERT_FALSE(js.empty());
  // The digest covers the decoded script, not the Brotli bytes stored in the table.
  EXPECT_EQ(app::embedded_assets().index_script_source, csp_hash_source(js));
}

TEST(EmbeddedAssets, ScriptIsOneModuleThatExportsTheTransport) {
  const std::string html = decoded("/index.html");
  // at(0) throws when the page has no script tag, which fails the test instead of reading past an
  // empty vector.
  const std::string js = decoded(attribute(script_tags(html).at(0), "src"));
  // Nothing is loaded later, and the entry's exports survived the build.
  EXPECT_EQ(js.find("import("), std::string::npos);
  // The policy allows no string evaluation.
  EXPECT_EQ(js.find("eval("), std::string::npos);
  EXPECT_EQ(js.find("new Function("), std::string::npos);
  // Catches import at the start or after ; or } when a brace, star, quote or name follows, as in
  // import{a}from"x". The form import.meta does not match, because a dot is not in the last set.
  EXPECT_FALSE(std::regex_search(js, std::regex(R"((^|[;}])\s*import\s*[{*"'A-Za-z_$])"))) << "a static import";
  // The module's export list closes it; only its tail is searched (std::regex is slow on
  // the whole bundle).
  const std::string tail = js.substr(js.size() > 2000 ? js.size() - 2000 : 0);
  std::smatch m;
  // An empty script would slip through the searches above, but it fails here.
  ASSERT_TRUE(std::regex_search(tail, m, std::regex(R"(export\s*\{([^}]*)\}\s*;?\s*$)"))) << tail;
  std::set<std::string> exported;
  // The iterators below point into this string, so it needs a name; the result of str() alone
  // would be a temporary.
  const std::string list = m[1].str();
  // Takes the outside name of each export, because a name must be followed by a comma or the end.
  // From "a as invoke,Channel" it yields invoke and Channel, and skips the local name a.
  const std::regex name(R"((?:\bas\s+)?([A-Za-z_$][\w$]*)\s*(?:,|$))");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it) {
    exported.insert((*it)[1].str());
  }
  for (const char* fn : {"invoke", "invokeRaw", "listen", "Channel"}) {
    EXPECT_TRUE(exported.count(fn)) << fn << " not exported: " << list;
  }
}

// The style sheet that the page links, from the table.
std::string style_sheet() {
  std::smatch m;
  // The match results point into html, so it has to stay alive until m[1] is read.
  const std::string html = decoded("/index.html");
  // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
  // string, hence the re delimiter. It expects rel to come before href.
  if (!std::regex_search(html, m, std::regex(R"re(<link rel="stylesheet"[^>]*href="(/assets/index-[^"]+\.css)")re"))) {
    ADD_FAILURE() << "no style sheet linked";
    return {};
  }
  return decoded(m[1].str());
}

// The table's paths that match `pattern`, whole.
std::vector<std::string> paths_matching(const std::regex& pattern) {
  std::vector<std::string> out;
  for (const shell::EmbeddedAsset& asset : app::embedded_assets().assets) {
    const std::string path(asset.path);
    if (std::regex_match(path, pattern)) out.push_back(path);
  }
  return out;
}

TEST(EmbeddedAssets, StyleSheetIsLinkedAndInTheTable) {
  // Excluding the closing brace keeps the match inside a single body rule.
  EXPECT_TRUE(std::regex_search(style_sheet(), std::regex(R"(body\s*\{[^}]*margin:\s*0)")));
}

TEST(EmbeddedAssets, EveryAssetHasTheMimeTypeOfItsExtensionAndDecodes) {
  const std::map<std::string, std::string> by_extension{
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},      {".woff2", "font/woff2"},
      {".json", "application/json"},
  };
  std::set<std::string> paths;
  std::size_t js = 0;
  std::size_t css = 0;
  std::size_t svg_at_root = 0;
  for (const shell::EmbeddedAsset& asset : app::embedded_assets().assets) {
    const std::string path(asset.path);
    // The second member is false when the path was already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(paths.insert(path).second) << "twice: " << path;
    ASSERT_EQ(path.front(), '/');
    const auto dot = path.rfind('.');
    ASSERT_NE(dot, std::string::npos) << path;
    const auto mime = by_extension.find(path.substr(dot));
    // Must stop the test, since mime is dereferenced below.
    ASSERT_NE(mime, by_extension.end()) << "unexpected kind of asset: " << path;
    EXPECT_EQ(asset.mime, mime->second) << path;
    // Comparing addresses shows that lookup reaches this very entry, not another with the same
    // path.
    EXPECT_EQ(shell::find_asset(app::embedded_assets(), asset.path), &asset);
    auto bytes = shell::decode_asset(asset);
    ASSERT_TRUE(bytes.ok()) << path << ": " << bytes.error();
    EXPECT_FALSE(bytes->empty()) << path;
    js += mime->first == ".js";
    css += mime->first == ".css";
    // The search for a slash starts at index 1 to skip the leading one, so /icon.svg counts and
    // /assets/a.svg does not.
    svg_at_root += mime->first == ".svg" && path.find('/', 1) == std::string::npos;
  }
  EXPECT_EQ(js, 1u);
  EXPECT_EQ(css, 1u);
  EXPECT_EQ(svg_at_root, 2u);
}

TEST(EmbeddedAssets, HoldsTheElevenFontSubsetsThatTheStyleSheetUses) {
  const std::string css = style_sheet();
  const char* subsets[] = {
      "geist-cyrillic",      "geist-cyrillic-ext",      "geist-latin",      "geist-latin-ext",
      "geist-vietnamese",    "geist-mono-cyrillic",     "geist-mono-cyrillic-ext",
      "geist-mono-latin",    "geist-mono-latin-ext",    "geist-mono-vietnamese",
      "geist-mono-symbols2",
  };
  for (const char* subset : subsets) {
    // The weight part must follow the subset name directly, so geist-latin does not also pick up
    // geist-latin-ext.
    const auto found = paths_matching(std::regex(std::string("/assets/") + subset + R"(-wght-normal-[A-Za-z0-9_-]+\.woff2)"));
    ASSERT_EQ(found.size(), 1u) << subset;
    const std::string font = decoded(found[0]);
    // These four bytes are the signature that opens a WOFF2 file.
    EXPECT_EQ(font.substr(0, 4), "wOF2") << found[0];
    // Referenced by a face of the right family, in the form the policy allows ('self').
    const std::string family = std::string(subset).starts_with("geist-mono-") ? "Geist Mono Variable" : "Geist Variable";
    // Stopping at the closing brace makes the family and the URL belong to the same face. The
    // quotes are optional because CSS allows the family name without them.
    const std::regex face("@font-face\\{font-family:\"?" + family + "\"?;[^}]*src:url\\(" + found[0] + "\\)");
    EXPECT_TRUE(std::regex_search(css, face)) << found[0] << " is not a face of " << family;
  }
  // Together with the one match per subset above, this leaves no room for a font outside the list.
  EXPECT_EQ(paths_matching(std::regex(R"(.*\.woff2)")).size(), std::size(subsets));
  EXPECT_TRUE(std::regex_search(css, std::regex(R"(body\{[^}]*font-family:"?Geist Variable"?,)")));
  EXPECT_TRUE(std::regex_search(css, std::regex(R"(\.mono\{[^}]*font-family:"?Geist Mono Variable"?,)")));
}

TEST(EmbeddedAssets, AppIconIsTheCommittedIconAndThePageUsesIt) {
  const auto found = paths_matching(std::regex(R"(/assets/appicon-[A-Za-z0-9_-]+\.png)"));
  ASSERT_EQ(found.size(), 1u);
  std::ifstream in(ZARVO_ICONS_DIR "/128x128.png", std::ios::binary);
  const std::string committed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // An unreadable file gives an empty string, which would equal the empty result of a failed
  // decoded() and let the comparison pass.
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(decoded(found[0]), committed);
  const std::string html = decoded("/index.html");
  const std::string js = decoded(attribute(script_tags(html).at(0), "src"));
  EXPECT_NE(js.find(found[0]), std::string::npos) << "the script does not reference " << found[0];
}

TEST(EmbeddedAssets, UnknownAndTraversingPathsAreNotFound) {
  const auto& bundle = app::embedded_assets();
  // Besides altered spellings of the index path, the list holds source-tree paths, which must not
  // be served.
  for (const char* path : {"/assets/../index.html", "/%2e%2e/index.html", "/INDEX.HTML", "", "/",
                           "/index.html/", "/favicon.ico", "/src/main.tsx", "/package.json"}) {
    EXPECT_EQ(shell::find_asset(bundle, path), nullptr) << path;
  }
}

TEST(WindowIcon, IsTheCommittedThirtyTwoPixelIcon) {
  std::ifstream in(ZARVO_WINDOW_ICON_RGBA, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // 32 * 32 pixels with 4 bytes each make 4096.
  ASSERT_EQ(file.size(), 4096u);
  const auto pixels = app::window_icon_rgba();
  // Giving both end iterators makes a length difference count as unequal. The cast is needed
  // because char may be signed, where a stored 255 would read as -1.
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin(), file.end(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  // Pixels lie row by row, with alpha as the last of four bytes. At a width of 32, alpha(16, 3)
  // reads byte (3 * 32 + 16) * 4 + 3 = 451.
  const auto alpha = [&](int x, int y) { return pixels[(y * app::kWindowIconSize + x) * 4 + 3]; };
  // Transparent corners around an opaque rounded square.
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 3), 255);
  EXPECT_EQ(alpha(3, 16), 255);
}

}  // namespace
