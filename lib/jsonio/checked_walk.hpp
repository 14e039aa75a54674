#pragma once
// Steps over JSON text that check_lossy has accepted, building nothing: the end of a value,
// the members of an object and the items of an array as spans of the text. The member and
// item walks are only for checked text (what is not one valid value is not noticed);
// skip_blank and value_end never read past `end` on any text. Calls share nothing.

#include <string>
#include <string_view>

namespace jsonio {

// Past the spaces, tabs and line breaks at `p`.
const char* skip_blank(const char* p, const char* end);

// Past the value that starts at `p` (no blank before it).
const char* value_end(const char* p, const char* end);

// The text with its outer blanks (and a leading BOM) taken off.
std::string_view trimmed_value(std::string_view text);

// Calls `each(key, value)` for every member of the object that starts at `p` (with "{") in
// the order written, a key given twice each time: `key` is the key with its quotes, as
// written, `value` the member's value without blanks around it. Returns past the object.
template <class Each>
const char* walk_members(const char* p, const char* end, Each each) {
  ++p;
  for (;;) {
    p = skip_blank(p, end);
    if (p == end) return p;
    if (*p == '}') return p + 1;
    if (*p == ',') p = skip_blank(p + 1, end);
    const char* key_end = value_end(p, end);
    std::string_view key(p, static_cast<std::size_t>(key_end - p));
    p = skip_blank(key_end, end);
    if (p != end) ++p;  // the colon
    p = skip_blank(p, end);
    const char* v_end = value_end(p, end);
    each(key, std::string_view(p, static_cast<std::size_t>(v_end - p)));
    p = v_end;
  }
}

// The same over the object `object` (trimmed, starting with "{").
template <class Each>
void for_each_member(std::string_view object, Each each) {
  walk_members(object.data(), object.data() + object.size(), each);
}

// Calls `each(item)` for every item of the array `array` (trimmed, starting with "[").
template <class Each>
void for_each_item(std::string_view array, Each each) {
  const char* p = array.data() + 1;
  const char* end = array.data() + array.size();
  for (;;) {
    p = skip_blank(p, end);
    if (p == end || *p == ']') return;
    if (*p == ',') p = skip_blank(p + 1, end);
    const char* v_end = value_end(p, end);
    each(std::string_view(p, static_cast<std::size_t>(v_end - p)));
    p = v_end;
  }
}

// The text of the string `quoted` (with its quotes) as the lossy reader reads it.
std::string decoded_string(std::string_view quoted);

// Whether the string `quoted` reads as `want`, which is plain ASCII without quotes or
// backslashes; escapes are decoded only when the string has any.
bool string_reads_as(std::string_view quoted, std::string_view want);

// The value of the member `name` (plain ASCII) of the object `object`: its last one, as the
// reader keeps the last of a key given twice; empty when it has none.
std::string_view member_value(std::string_view object, std::string_view name);

}  // namespace jsonio
