/*
 * Checks how sentences are ended and joined and how a list is written out in words. Each table row
 * gives the whole expected text, so spaces and punctuation are held as firmly as the words.
 */
#include "KorvaniKit/Foundation/Sentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvani {
namespace {

TEST(Sentences, JoiningNeverDoublesOrDropsAFullStop) {
  struct Case {
    std::string first;
    std::string joined;
  };
  // White space at the end goes before the ending is judged, so "locked.  \n" keeps its one stop
  // and gets one space before "Next."
  const std::vector<Case> cases{
      {"database is locked.", "database is locked. Next."},
      {"database is locked", "database is locked. Next."},
      {"database is locked.  \n", "database is locked. Next."},
      {"Are you sure?", "Are you sure? Next."},
      {"Stop!", "Stop! Next."},
      {"Waiting\u2026", "Waiting\u2026 Next."},
      {"", "Next."},
  };
  for (const auto& c : cases) EXPECT_EQ(sentences::joined(c.first, "Next."), c.joined) << c.first;
  // A dot inside the text does not end it, and empty text gets no stop.
  EXPECT_EQ(sentences::ended("v1.2"), "v1.2.");
  EXPECT_EQ(sentences::ended(""), "");
}

TEST(Sentences, AListJoinsItsLastPartWithAnd) {
  struct Case {
    std::vector<std::string> parts;
    std::string listed;
  };
  const std::vector<Case> cases{
      {{}, ""},
      {{"Berlin"}, "Berlin"},
      {{"Berlin", "Hamburg"}, "Berlin and Hamburg"},
      {{"Berlin", "Hamburg", "Munich"}, "Berlin, Hamburg and Munich"},
      {{"Berlin", "Hamburg", "Munich", "Cologne"}, "Berlin, Hamburg, Munich and Cologne"},
      // A part is taken as it is, its own commas and "and" too.
      {{"skills, tools", "goals and hopes"}, "skills, tools and goals and hopes"},
  };
  for (const auto& c : cases) EXPECT_EQ(sentences::listed(c.parts), c.listed) << c.listed;
}

}  // namespace
}  // namespace korvani
