// The consent question as the device's owner reads it.
#include <gtest/gtest.h>

#include <string>

#include "device_agent/consent_window.h"
#include "ui_toolkit/text.h"

namespace {

using kova::device_agent::consent_layout;
using kova::device_agent::consent_question;
using kova::device_agent::consent_question_style;

const auto id = kova::p2p::EndpointKey::from_secret({7});
// "(first 12 digits of the id) to control this screen?"
const std::string id_line = "(" + id.to_string().substr(0, 12) + ") to control this screen?";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ConsentQuestion, NamesTheControllerOnOneShortLine) {
  const struct {
    const char* name;
    std::string controller;
    std::string shown;
  } cases[] = {
      {"plain", "tester@lab", "tester@lab"},
      {"no name", "", "a controller"},
      {"line breaks", "a\u2028b\u2029c\u0085d", "a b c d"},
      {"just at the limit", repeat("x", 24), repeat("x", 24)},
      {"beyond it: beginning and end", "abcdefghijklmnopqrstuvwxyz0123456789",
       "abcdefghijk\u2026yz0123456789"},
      {"never splits a character", repeat("\u00e9", 30), repeat("\u00e9", 11) + "\u2026" + repeat("\u00e9", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(consent_question(c.controller, id), "Allow " + c.shown + "\n" + id_line);
  }
}

// Whatever name a controller sends (at most 64 bytes of text without
// controls), the name takes one line, cut at the window's width, and the id's
// line fits below it, above the buttons.
TEST(ConsentQuestion, AnyNameLeavesTheIdAboveTheButtons) {
  auto text = kova::ui::TextRenderer::create();
  ASSERT_TRUE(text) << "fonts (fonts-noto-core, see scripts/deps)";
  const auto layout = consent_layout();
  const struct {
    const char* name;
    std::string controller;
  } cases[] = {
      {"wide letters", repeat("W", 64)},
      {"wide words", repeat("WWWWWWW ", 8)},
      {"line separators", repeat("\u2028", 21)},
      {"a very wide glyph", repeat("\ufdfd", 21)},
      {"stacked accents", "a" + repeat("\u0301", 31)},
      {"wide script", repeat("\u5168", 21)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.controller.size(), 64u);
    const std::string question = consent_question(c.controller, id);
    const auto split = question.find('\n');
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(question.substr(split + 1), id_line);
    const double height = text->measure(question.substr(0, split), consent_question_style).height +
                          text->measure_wrapped(id_line, layout.question.width(), consent_question_style);
    EXPECT_LE(height, layout.question.height());
  }
  EXPECT_LE(layout.question.bottom, layout.allow_once.top);
}

}  // namespace
