/*
 * Decodes and encodes UTF-8 on top of decode_one, which gives the byte length of one well-formed
 * character at a position, or zero when the bytes there are malformed. next and lossy recover from
 * bad bytes with a replacement character, decode refuses them outright, and valid and valid_prefix
 * measure how far text is well formed.
 */
#include "core/utf8.h"

#include <cstdint>

namespace kova::utf8 {

// On a malformed byte this steps exactly one byte and returns the replacement, so a loop over next
// always advances.
char32_t next(std::string_view s, std::size_t& i) {
  char32_t cp = 0;
  const std::size_t len = decode_one(s, i, cp);
  if (len == 0) {
    ++i;
    return replacement;
  }
  i += len;
  return cp;
}

std::optional<std::vector<char32_t>> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_one(text, pos, cp);
    // One malformed sequence anywhere voids the whole result rather than yielding a partial
    // vector.
    if (len == 0) return std::nullopt;
    out.push_back(cp);
    pos += len;
  }
  return out;
}

bool valid(std::string_view text) {
  return valid_prefix(text, text.size()).size() == text.size();
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* const begin = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* const end = begin + text.size();
  for (const std::uint8_t* p = begin; p < end;) {
    char32_t cp = 0;
    if (const std::size_t n = decode_one(p, end, cp)) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    // Skip the valid start of the broken sequence with its first byte, so
    // that one broken character reads as one replacement.
    const Lead l = lead(*p);
    // Starting at one consumes at least the lead byte, even when the lead itself is invalid.
    std::size_t n = 1;
    while (n < l.length && p + n < end) {
      const std::uint8_t c = p[n];
      // The first continuation byte must fall in the lead's own range; later ones need only the
      // 10xxxxxx pattern.
      const bool ok = n == 1 ? (c >= l.low && c <= l.high) : (c & 0xC0u) == 0x80u;
      if (!ok) break;
      ++n;
    }
    // U+FFFD, the replacement character, encoded in UTF-8.
    out += "\xEF\xBF\xBD";
    p += n;
  }
  return out;
}

std::string_view valid_prefix(std::string_view text, std::size_t max_bytes) {
  std::size_t pos = 0;
  const std::size_t end = text.size() < max_bytes ? text.size() : max_bytes;
  while (pos < end) {
    // ASCII runs are the common case for names, hosts and JSON keys.
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_one(text, pos, cp);
    // A character that would cross max_bytes ends the prefix, so it never splits one: for
    // "a\xC3\xA9" with max_bytes 2, the result is "a".
    if (len == 0 || len > end - pos) break;
    pos += len;
  }
  return text.substr(0, pos);
}

void append(std::string& out, char32_t cp) {
  // For cp 0xE9: 0xC0|(0xE9>>6) gives 0xC3 and 0x80|(0xE9&0x3F) gives 0xA9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace kova::utf8
