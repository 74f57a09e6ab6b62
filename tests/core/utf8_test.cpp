/*
 * Checks one UTF-8 module from several sides: strict checks (`valid`, `decode`) against lenient
 * reading (`next`, which yields one code point or `replacement` per step), encoding with `append`,
 * a padded multi-byte decoder against the plain `decode_one`, `lossy` repair, and `valid_prefix`
 * cutting. The first test ties them together: strict and lenient readers must agree on which
 * inputs are whole, and valid input must survive a decode-then-append round trip byte for byte.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kova::utf8 {
namespace {

struct Case {
  const char* what;
  std::string bytes;
  bool valid;
  // One entry per step of `next`, so a broken sequence shows as one `replacement` for each byte it
  // uses.
  std::vector<char32_t> lenient;  // what `next` reads, one by one
};

TEST(Utf8, StrictAndLenientReadingAgreeOnEveryShape) {
  const Case cases[] = {
      {"ascii", "ab", true, {U'a', U'b'}},
      {"two, three and four bytes",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       true,
       {U'\u00E9', U'\u20AC', U'\U0001F600'}},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, {U'\U0010FFFF'}},
      {"above U+10FFFF",
       "\xF4\x90\x80\x80",
       false,
       {replacement, replacement, replacement, replacement}},
      {"overlong slash", "\xC0\xAF", false, {replacement, replacement}},
      {"overlong three bytes", "\xE0\x80\xAF", false, {replacement, replacement, replacement}},
      {"surrogate", "\xED\xA0\x80", false, {replacement, replacement, replacement}},
      {"lone continuation",
       "\x80"
       "a",
       false,
       {replacement, U'a'}},
      {"truncated at the end", "a\xE2\x82", false, {U'a', replacement, replacement}},
      {"bad continuation resumes at the next byte", "\xC3(", false, {replacement, U'('}},
      {"invalid lead byte", "\xFF", false, {replacement}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(valid(c.bytes), c.valid);
    EXPECT_EQ(decode(c.bytes).has_value(), c.valid);
    std::vector<char32_t> read;
    // No increment here: `next` must move `i` past what it read, at least one byte each call, or
    // this loop never ends.
    for (std::size_t i = 0; i < c.bytes.size();)
      read.push_back(next(c.bytes, i));
    EXPECT_EQ(read, c.lenient);
    // Only valid input is round-tripped, since replacements cannot encode back to the original
    // bytes.
    if (c.valid) {
      EXPECT_EQ(*decode(c.bytes), c.lenient);
      std::string again;
      for (const char32_t cp : c.lenient)
        append(again, cp);
      EXPECT_EQ(again, c.bytes);
    }
  }
}

// The branch-free decoder reads the same as the plain one wherever a
// multi-byte sequence starts: every first and second byte, with third and
// fourth bytes at the edges of the continuation ranges.
TEST(Utf8, PaddedDecoderAgreesWithThePlainOne) {
  const std::uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::size_t mismatches = 0;
  // Only lead bytes from 0x80 up are tried, so ASCII never reaches the padded decoder.
  for (unsigned first = 0x80; first <= 0xFF; ++first) {
    for (unsigned second = 0; second <= 0xFF; ++second) {
      for (const std::uint8_t third : edges) {
        for (const std::uint8_t fourth : edges) {
          const std::uint8_t bytes[] = {static_cast<std::uint8_t>(first),
                                        static_cast<std::uint8_t>(second), third, fourth};
          char32_t plain = 0;
          char32_t padded = 0;
          // `decode_one` gets an end pointer, while the padded one reads all four bytes unchecked.
          // A zero length means the sequence was refused.
          const std::size_t n = decode_one(bytes, bytes + 4, plain);
          const std::size_t m = decode_multibyte_padded(bytes, padded);
          // When both refuse (n and m both zero), the code points are not compared, because
          // neither decoder is expected to set them.
          if (n != m || (n != 0 && plain != padded)) ++mismatches;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Utf8, LossyReplacesEachBrokenSequenceOnce) {
  // The bytes `lossy` writes for each broken sequence.
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"valid text is kept", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"truncated three-byte character", "a\xE2\x82", "a" + r},
      {"truncated four bytes before ASCII", "\xF0\x9F\x98z", r + "z"},
      {"bad continuation starts afresh", "\xC3(", r + "("},
      {"overlong lead: each byte alone", "\xC0\xAF", r + r},
      {"surrogate: the second byte is out of range", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"lone continuation", "\x80" "a", r + "a"},
      {"invalid lead", "\xFF\xFE", r + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lossy(c.bytes), c.want);
    // Whatever the input, the repaired text must itself pass the strict check.
    EXPECT_TRUE(valid(lossy(c.bytes)));
  }
}

TEST(Utf8, ValidPrefixNeverCutsASequence) {
  const std::string text =
      "a\xC3\xA9\xF0\x9F\x98\x80"
      "b";  // 1 + 2 + 4 + 1 bytes
  const struct {
    std::size_t max;
    std::string_view want;
  } cases[] = {
      {0, ""},          {1, "a"},         {2, "a"},
      {3, "a\xC3\xA9"}, {6, "a\xC3\xA9"}, {7, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {100, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(valid_prefix(text, c.max), c.want);
  }
  // It stops at the first invalid sequence, whatever room is left.
  EXPECT_EQ(valid_prefix("ab\xFF"
                         "cd",
                         100),
            "ab");
}

}  // namespace
}  // namespace kova::utf8
