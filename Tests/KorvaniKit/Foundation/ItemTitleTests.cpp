#include <gtest/gtest.h>

#include <string>

#include "KorvaniKit/Foundation/ItemTitle.h"

namespace korvani {
namespace {

TEST(ItemTitleTests, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "New Item"},
      {"   ", "New Item"},
      {"\n\t\r\n \u2028", "New Item"},
      {"\u00a0\u3000", "New Item"},
      {"Data\t   Engineer\n", "Data Engineer"},
      {"  Senior\u00a0Dev  ", "Senior Dev"},
      {"a \u2003 b\u200ac", "a b c"},
      {"Keep  CASE, punctuation!", "Keep CASE, punctuation!"},
      {"caf\u00e9 \u0301x", "caf\u00e9 x"},  // a space with a combining mark is still a space
      {"New Item", "New Item"},
      {"\u200b", "\u200b"},  // zero-width space is not white space
  };
  for (const auto& [text, title] : cases) {
    EXPECT_EQ(ItemTitle::clean(text), title) << text;
  }
}

}  // namespace
}  // namespace korvani
