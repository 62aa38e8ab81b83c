/*
 * Follows a model's reply from free text to a score breakdown. firstJSONObject cuts the first
 * balanced object out of the surrounding prose, decode parses it into a typed value and cleans its
 * strings, and ScoreReply::breakdown reads the two gate words as verdicts and shortens the lists.
 * When no object is found or the object does not fit, decode throws an AgentOutput::Failure whose
 * kind tells the two apart. The helpers that remove control and bidi characters are also tested
 * directly, on text that did not come from a reply.
 */
#include "KorvaniKit/Rules/AgentOutput.h"

#include <gtest/gtest.h>

#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Rules/ControlCharacters.h"

namespace korvani {
namespace {

using Scoring::Verdict;

TEST(AgentOutputFirstObject, FindsTheFirstCompleteTopLevelObject) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> object;
  };
  // The scan tracks strings from the start of the text, prose included, and counts braces outside
  // them. In the swallowed case the string opened in the prose takes in the brace and ends at the
  // quote before a; the next quote opens another that runs to the end, so no object starts. Only
  // balance is checked, not JSON syntax: in the single-quote case the depth goes 1, 2, 1, 0 and
  // the piece returned is not valid JSON. An object left open gives nothing, even if a complete
  // one lies inside it.
  const Case cases[] = {
      {"bare object", R"({"a":1})", R"({"a":1})"},
      {"prose, nested object, prose, second object",
       R"(Here you go: {"a":{"b":[1,{"c":2}]},"d":3} and also {"e":4} done)", R"({"a":{"b":[1,{"c":2}]},"d":3})"},
      {"braces inside a string", R"(x {"s":"} and {"} y)", R"({"s":"} and {"})"},
      {"escaped quote inside a string", R"({"s":"a\"}b"} tail)", R"({"s":"a\"}b"})"},
      {"escaped backslash ends before the quote", R"({"s":"a\\"} tail)", R"({"s":"a\\"})"},
      {"backslash before the opening brace", R"(\{"a":1})", R"({"a":1})"},
      {"stray closing brace first", R"(oops } then {"a":1})", R"({"a":1})"},
      {"code fence", "```json\n{\"a\": [1, 2]}\n```", "{\"a\": [1, 2]}"},
      {"quote in prose closed before the object", R"(he said "hi" then {"a":1})", R"({"a":1})"},
      {"quote in prose swallows the object", R"(it's a "quote {"a":1})", std::nullopt},
      {"never closed", R"({"a":{"b":1})", std::nullopt},
      {"no braces", "just prose [1,2] 'x'", std::nullopt},
      {"empty text", "", std::nullopt},
      {"brackets and single quotes are ordinary", R"(['{'] {"a":'}'})", R"({'] {"a":'}'})"},
      {"multi-byte text around and inside", "Voilà ✓ {\"note\":\"café 😀\"} fin", "{\"note\":\"café 😀\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AgentOutput::firstJSONObject(c.text), c.object) << c.name;
  }
}

TEST(AgentOutputFirstObject, ACombiningMarkMakesStructuralCharactersOrdinary) {
  // U+0301 joins the character before it into one user-perceived character. The scan compares
  // whole characters of that kind, so a brace, quote or backslash carrying the mark no longer
  // equals the plain one.
  const std::string acute = "\u0301";
  // A brace carrying a combining mark opens nothing, so the object starts at the next brace.
  EXPECT_EQ(AgentOutput::firstJSONObject("{" + acute + R"( {"a":1})"), R"({"a":1})");
  // A closing brace with a mark does not close the object.
  const std::string open = R"({"a":1)";
  EXPECT_EQ(AgentOutput::firstJSONObject(open + "}" + acute), std::nullopt);
  // The later plain brace closes the object, and the marked one stays inside the returned text as
  // ordinary content.
  EXPECT_EQ(AgentOutput::firstJSONObject(open + "}" + acute + " }"), open + "}" + acute + " }");
  // A quote with a mark neither opens nor closes a string.
  EXPECT_EQ(AgentOutput::firstJSONObject("\"" + acute + R"( {"a":1})"), R"({"a":1})");
  // A backslash with a mark inside a string escapes nothing, so the next quote closes it.
  EXPECT_EQ(AgentOutput::firstJSONObject(R"({"s":")" + std::string("\\") + acute + R"("})"),
            R"({"s":")" + std::string("\\") + acute + R"("})");
}

TEST(AgentOutputFirstObject, InvalidUTF8AroundTheObjectDoesNotShiftIt) {
  // The two leading bytes are not valid UTF-8. If they were replaced by U+FFFD, three bytes each,
  // before positions were taken, the cut in the original text would land four bytes too late.
  const std::string text = std::string("\xff\xfe prose ") + R"({"a":"\xc3"} tail)";
  EXPECT_EQ(AgentOutput::firstJSONObject(text), R"({"a":"\xc3"})");
}

TEST(AgentOutputFailure, MessagesQuoteWhatTheModelSaid) {
  const auto empty = AgentOutput::Failure::noJSONFound("");
  EXPECT_STREQ(empty.what(), "The model returned no JSON object. It said: ");
  EXPECT_EQ(empty.kind(), AgentOutput::Failure::Kind::noJSONFound);

  std::string long_;
  for (int i = 0; i < 100; ++i) long_ += "abcdefghij";  // 1,000 characters
  const auto cut = AgentOutput::Failure::noJSONFound(long_);
  EXPECT_EQ(cut.message(), "The model returned no JSON object. It said: " + long_.substr(0, 300));
  EXPECT_EQ(cut.carried(), long_);  // the carried text is never cut

  // The cut counts user-perceived characters: 301 flags and e-with-accents.
  std::string clusters;
  // Even turns add a letter and its accent, two code points in 3 bytes; odd turns add a flag, two
  // code points in 8 bytes. The 300 characters kept are therefore 600 code points and 1,650 bytes,
  // so a cut counted in either of those units would fail.
  for (int i = 0; i < 301; ++i) clusters += (i % 2 ? "\U0001F1E9\U0001F1EA" : "e\u0301");
  const auto graphemeCut = AgentOutput::Failure::noJSONFound(clusters);
  // Strips the fixed lead-in so that only the quoted part is counted.
  const std::string quoted = graphemeCut.message().substr(std::string("The model returned no JSON object. It said: ").size());
  EXPECT_EQ(unicode::graphemeCount(quoted), 300u);
  EXPECT_EQ(quoted, unicode::graphemePrefix(clusters, 300));
  EXPECT_TRUE(clusters.starts_with(quoted));

  const auto decoding = AgentOutput::Failure::decodingFailed("No value is associated with the key “gaps”.");
  EXPECT_STREQ(decoding.what(),
               "The model's JSON did not match what was asked for: No value is associated with the key “gaps”.");

  // Equality takes in both the kind and the carried text: "x" under two kinds differs, as do "x"
  // and "y" under one.
  EXPECT_EQ(AgentOutput::Failure::noJSONFound("x"), AgentOutput::Failure::noJSONFound("x"));
  EXPECT_NE(AgentOutput::Failure::noJSONFound("x"), AgentOutput::Failure::decodingFailed("x"));
  EXPECT_NE(AgentOutput::Failure::noJSONFound("x"), AgentOutput::Failure::noJSONFound("y"));
}

// Combines several things a reply may hold besides the wanted fields: prose, a code fence, the
// unknown key "confidence" and a second object at the end. None of them may reach the decoded
// value.
const char* const kFullReply = R"(Sure! ```json
{"technical": 82, "experience": 74, "behavioral": 66, "career": 71,
 "locationVerdict": "PASS", "languageGate": "flag", "languageNote": "Fluent German",
 "strengths": ["SQL", "Python", "dbt", "Airflow", "Looker"], "gaps": [],
 "deadline": "2025-07-01", "confidence": "high"}
``` Hope this helps {"technical": 0})";

TEST(AgentOutputDecode, DecodesAScoreReplyOutOfProse) {
  const auto reply = AgentOutput::decode<ScoreReply>(kFullReply);
  // Decoding keeps what the model said: all five strengths and "flag" in lower case. Cutting the
  // list and reading the verdict wait until breakdown().
  const ScoreReply expected{82, 74, 66, 71, "PASS", "flag", "Fluent German", {"SQL", "Python", "dbt", "Airflow", "Looker"},
                            {}, "2025-07-01"};
  EXPECT_EQ(reply, expected);

  const auto minimal = AgentOutput::decode<ScoreReply>(
      R"({"technical":1,"experience":2,"behavioral":3,"career":4,"locationVerdict":"","languageGate":"",
          "languageNote":null,"strengths":[],"gaps":[]})");
  // The note is null in the JSON and the deadline is absent; both decode to no value. The empty
  // verdict strings are accepted, because decoding asks only that they be strings.
  EXPECT_FALSE(minimal.languageNote);
  EXPECT_FALSE(minimal.deadline);

  // A plain JSON value serves callers that only need the object (the connection test).
  EXPECT_EQ(AgentOutput::decode<json::Json>(R"(ok {"ok": true})"), json::parse(R"({"ok":true})"));
}

TEST(AgentOutputDecode, ControlCharactersInTheAgentsStringsAreDropped) {
  // Escaped as JSON asks: \u0000 decodes to a NUL, which would cut a later prompt short.
  const auto reply = AgentOutput::decode<ScoreReply>(
      R"({"technical":1,"experience":2,"behavioral":3,"career":4,"locationVerdict":"PA\u0007SS",)"
      R"("languageGate":"pass","languageNote":"line\r\none\u001b","strengths":["a\tb\u0000c"],"gaps":[]})");
  EXPECT_EQ(reply.locationVerdict, "PASS");
  EXPECT_EQ(reply.languageNote, std::optional<std::string>("line\none"));
  // The tab stays and the NUL becomes a space, so "b" and "c" remain separate words.
  EXPECT_EQ(reply.strengths, std::vector<std::string>{"a\tb c"});
}

TEST(ControlCharacters, OnlyTabAndLineFeedOfTheC0ControlsRemain) {
  using namespace std::string_literals;
  // The s suffix is needed: without it the string would end at the first NUL. U+007F and U+2028
  // lie outside the C0 range and stay, while a lone carriage return turns into a line feed.
  EXPECT_EQ(withoutControlCharacters("a\0b\x01\x1F\x7F\t\n\r\x0B\x0C\u00E9\u2028c"s),
            "a b\x7F\t\n\n\u00E9\u2028c");
  // Line ends and NULs separate words: they never glue them together.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Mira Example\rSenior Data Engineer\r", "Mira Example\nSenior Data Engineer\n"},
      {"one\r\ntwo\r\r\nthree", "one\ntwo\n\nthree"},
      {"nul\0After"s, "nul After"},
      {"\r", "\n"},
  };
  // In "\r\r\n" the first return is a line end of its own and the second pairs with the line feed,
  // so two line feeds come out, not three.
  for (const auto& [text, cleaned] : cases) EXPECT_EQ(withoutControlCharacters(text), cleaned) << text;
  // Object keys are cleaned as well as values, at every depth shown here; the number passes
  // through unchanged.
  EXPECT_EQ(jsonWithoutControlCharacters(json::parse(R"({"k\u0000ey":["x\u0000",{"y":"\u0001z"}],"n":1})")),
            json::parse(R"({"k ey":["x ",{"y":"z"}],"n":1})"));
}

TEST(ControlCharacters, BidiEmbeddingOverrideAndIsolateControlsAreRemoved) {
  // The controls leave nothing in their place, so the space before them ends up directly beside
  // "y".
  EXPECT_EQ(withoutBidiControls("\u202B\u0645\u0631\u062D\u0628\u0627\u202C x\u202A\u202D\u202E\u2066\u2067\u2068\u2069y"),
            "\u0645\u0631\u062D\u0628\u0627 xy");
  // The marks, the characters beside the ranges and a cut-off sequence stay.
  const std::string kept = "\u200E\u200F\u2029\u202F\u2065\u206A\xE2\x80";
  // U+2065 and U+206A sit just outside the removed range U+2066 to U+2069. The last two bytes
  // begin a three-byte sequence that never ends; the filter must copy them and not read past the
  // end of the string.
  EXPECT_EQ(withoutBidiControls(kept), kept);
}

TEST(AgentOutputDecode, FailuresSayWhatWentWrong) {
  struct Case {
    const char* name;
    std::string text;
    AgentOutput::Failure::Kind kind;
    const char* mentions;
  };
  // Holds the required fields except gaps, without the outer braces, so that a row can add its own
  // ending. The substr from the first comma drops the technical score, which lets a row put a bad
  // one in front.
  const std::string base = R"("technical":80,"experience":70,"behavioral":60,"career":50,"locationVerdict":"PASS","languageGate":"PASS","strengths":[])";
  const Case cases[] = {
      {"no object", "I could not score this posting.", AgentOutput::Failure::Kind::noJSONFound,
       "It said: I could not score this posting."},
      {"stray quote hides the object", R"(the "best {)" + base + R"(,"gaps":[]})",
       AgentOutput::Failure::Kind::noJSONFound, "It said: the \"best"},
      {"missing gaps", "{" + base + "}", AgentOutput::Failure::Kind::decodingFailed, "gaps"},
      {"score as a string", R"({"technical":"80")" + base.substr(base.find(',')) + R"(,"gaps":[]})",
       AgentOutput::Failure::Kind::decodingFailed, "technical"},
      {"fractional score", R"({"technical":80.5)" + base.substr(base.find(',')) + R"(,"gaps":[]})",
       AgentOutput::Failure::Kind::decodingFailed, "technical"},
      {"null list", "{" + base + R"(,"gaps":null})", AgentOutput::Failure::Kind::decodingFailed, "gaps"},
      {"not valid JSON", R"({"technical": 80,})", AgentOutput::Failure::Kind::decodingFailed, "JSON"},
  };
  for (const auto& c : cases) {
    try {
      AgentOutput::decode<ScoreReply>(c.text);
      // Without this a row that decodes would pass unnoticed, since the checks below run only
      // after a throw.
      ADD_FAILURE() << c.name << " decoded";
    } catch (const AgentOutput::Failure& failure) {
      EXPECT_EQ(failure.kind(), c.kind) << c.name;
      // The message has to name the field at fault, so that a reader can tell which part of the
      // reply did not fit.
      EXPECT_NE(std::string(failure.what()).find(c.mentions), std::string::npos) << c.name << ": " << failure.what();
      if (c.kind == AgentOutput::Failure::Kind::noJSONFound) {
        // For this kind the carried text is the whole reply. For a decoding failure it is the
        // description of the error, so it is not compared with the input.
        EXPECT_EQ(failure.carried(), c.text) << c.name;
      }
    }
  }
}

TEST(ScoreReplyBreakdown, AVerdictIsItsLeadingWordAndAnythingUnreadIsAFlag) {
  // Blanks before the word are skipped and case is ignored. The word must then end: a space, a
  // colon, a full stop or a dash ends it, but a letter, a digit or a combining mark does not, so
  // "PASS2" is a flag. Anything else in front, such as "**", keeps the word from being the leading
  // one.
  const std::pair<const char*, Verdict> cases[] = {
      {"FAIL", Verdict::fail},
      {"fail", Verdict::fail},
      {"Fail", Verdict::fail},
      {"FAIL.", Verdict::fail},
      {" FAIL", Verdict::fail},
      {"\tfail\n", Verdict::fail},
      {"FAIL - on-site in Munich only", Verdict::fail},
      {"fail - reason", Verdict::fail},
      {"FAIL: German C1 required", Verdict::fail},
      {"FAIL\u2014relocation needed", Verdict::fail},
      {"FLAG", Verdict::flag},
      {"flag", Verdict::flag},
      {"Flag: hybrid, twice a month in Hamburg", Verdict::flag},
      {"PASS", Verdict::pass},
      {"pass", Verdict::pass},
      {"Pass (remote within the EU)", Verdict::pass},
      // Nothing readable is never a pass: an unread veto would show the posting as a fit.
      {"", Verdict::flag},
      {"   ", Verdict::flag},
      {"maybe", Verdict::flag},
      {"N/A", Verdict::flag},
      {"FAILED", Verdict::flag},
      {"PASSES", Verdict::flag},
      {"PASS2", Verdict::flag},
      // A letter or a mark after the word makes another word, in any script.
      {"PASS\u00e9", Verdict::flag},
      {"FAIL\u0301", Verdict::flag},
      {"P\u00c1SS", Verdict::flag},
      {"**FAIL**", Verdict::flag},
      {"not a FAIL", Verdict::flag},
      {"\u2705 PASS", Verdict::flag},
  };
  for (const auto& [word, verdict] : cases) {
    // The same word goes into both gates, so each row proves that the two fields are read by the
    // same rules.
    ScoreReply reply{50, 50, 50, 50, word, word, std::nullopt, {}, {}, std::nullopt};
    const auto breakdown = reply.breakdown();
    EXPECT_EQ(breakdown.locationVerdict, verdict) << '"' << word << '"';
    EXPECT_EQ(breakdown.languageGate, verdict) << '"' << word << '"';
  }
  // A failed gate vetoes, whatever reason follows the word.
  ScoreReply munich{90, 90, 90, 90, "FAIL - on-site in Munich only", "PASS", std::nullopt, {}, {}, std::nullopt};
  // Scores of 90 throughout and a passed language gate show that one failed gate is enough for a
  // veto.
  EXPECT_TRUE(munich.breakdown().isVetoed());
}

TEST(ScoreReplyBreakdown, CopiesScoresCutsListsAndDropsAnEmptyNote) {
  ScoreReply reply{140, 70, -3, 60, "PASS", "FLAG", "", {"a", "b", "c", "d", "e"}, {}, "2025-01-01"};
  auto breakdown = reply.breakdown();
  EXPECT_EQ(breakdown.technical, 140);  // stored as said; the overall score clamps
  EXPECT_EQ(breakdown.behavioral, -3);
  // The expected value comes from the same formula with the clamping done by hand, 140 to 100 and
  // -3 to 0. The test therefore does not depend on how the dimensions are weighted.
  EXPECT_EQ(breakdown.overall(), Scoring::overall({{Scoring::Dimension::technical, 100},
                                                   {Scoring::Dimension::experience, 70},
                                                   {Scoring::Dimension::behavioral, 0},
                                                   {Scoring::Dimension::career, 60}}));
  // The first three entries are kept in the model's order; a list of exactly three, as with the
  // gaps below, stays whole.
  EXPECT_EQ(breakdown.strengths, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(breakdown.gaps.empty());
  EXPECT_FALSE(breakdown.languageNote);

  reply.languageNote = " German B2 ";
  reply.gaps = {"x", "y", "z"};
  breakdown = reply.breakdown();
  // Only an empty note is dropped. One with text is copied as it is, blanks at both ends included.
  EXPECT_EQ(breakdown.languageNote, " German B2 ");
  EXPECT_EQ(breakdown.gaps, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(ScoreReplyJson, EncodesFieldNamesAndLeavesAbsentOptionalsOut) {
  ScoreReply reply{1, 2, 3, 4, "PASS", "FAIL", std::nullopt, {"s"}, {"g"}, std::nullopt};
  const auto encoded = reply.encode();
  EXPECT_EQ(encoded, json::parse(R"({"technical":1,"experience":2,"behavioral":3,"career":4,
      "locationVerdict":"PASS","languageGate":"FAIL","strengths":["s"],"gaps":["g"]})"));
  // The two omitted keys have to read back as absent values, or the round trip would not return an
  // equal reply. The last check repeats it with both present.
  EXPECT_EQ(ScoreReply::decode(encoded), reply);
  reply.deadline = "2025-03-31";
  reply.languageNote = "n";
  EXPECT_EQ(ScoreReply::decode(reply.encode()), reply);
}

}  // namespace
}  // namespace korvani
