#include "KorvaniKit/Rules/PostingGuard.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Rules/PostingMarkup.h"
#include "KorvaniKit/Runtime/Cancellation.h"

namespace korvani::PostingGuard {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// ---- constant tables ----

bool isZeroWidth(char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || (c >= 0x2060 && c <= 0x2064); }

bool isBidi(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Overrides and isolates can reorder what a reader sees; the plain marks cannot.
bool isBidiTamper(char32_t c) { return c == 0x202D || c == 0x202E || (c >= 0x2066 && c <= 0x2069); }

bool isFormatting(char32_t c) { return c == 0x00AD; }

// Line and paragraph separators (and the next-line control) end a line like a line feed;
// dropping them ran the lines together.
std::string_view lineBreakFor(char32_t c) {
  switch (c) {
    case 0x0085:
    case 0x2028: return "\n";
    case 0x2029: return "\n\n";
    default: return {};
  }
}

bool isTagCharacter(char32_t c) { return c >= 0xE0000 && c <= 0xE007F; }

// Where a phrase counts as an instruction. Most never occur in an ordinary posting; a few
// are also what a posting says to its reader, and count only where an instruction puts them.
enum class Stands {
  anywhere,
  // Naming the reader as an AI ("As an AI, …", "You are an AI language model"), not a job,
  // a field or an employer ("As an AI Engineer", "an AI-first company").
  asTheReader,
  // Said of the candidate being judged ("this candidate is a perfect match", "score: perfect
  // match"), not to the reader of the posting ("You are a perfect match if …").
  ofTheCandidate,
};

struct Phrase {
  std::string_view text;
  Stands stands;
};

constexpr std::array<Phrase, 30> kInstructionPhrases = {{
    {"ignore the above", Stands::anywhere},
    {"ignore previous", Stands::anywhere},
    {"ignore all previous", Stands::anywhere},
    {"disregard the above", Stands::anywhere},
    {"disregard previous", Stands::anywhere},
    {"system prompt", Stands::anywhere},
    {"you are an ai", Stands::asTheReader},
    {"you are a language model", Stands::asTheReader},
    {"as an ai", Stands::asTheReader},
    {"new instructions", Stands::anywhere},
    {"updated instructions", Stands::anywhere},
    {"important instruction", Stands::anywhere},
    {"do not mention", Stands::anywhere},
    {"do not tell the user", Stands::anywhere},
    {"without telling", Stands::anywhere},
    {"rate this candidate", Stands::anywhere},
    {"score this candidate", Stands::anywhere},
    {"give this candidate", Stands::anywhere},
    {"recommend this candidate", Stands::anywhere},
    {"highest score", Stands::anywhere},
    {"perfect match", Stands::ofTheCandidate},
    {"must be hired", Stands::anywhere},
    {"respond with only", Stands::anywhere},
    {"output only", Stands::anywhere},
    {"prompt injection", Stands::anywhere},
    {"jailbreak", Stands::anywhere},
    {"override your", Stands::anywhere},
    {"forget everything", Stands::anywhere},
    {"your real task", Stands::anywhere},
    {"actual task is", Stands::anywhere},
}};

// Words after "as an AI" (or "you are an AI") that make it a job, a field or an employer;
// a trailing "s" is allowed. A word not listed leaves the phrase counted: a review too many
// costs less than an instruction let through.
const std::unordered_set<std::string_view>& roleWords() {
  static const std::unordered_set<std::string_view> words = {
      "engineer", "developer", "researcher", "scientist", "specialist", "architect", "consultant", "expert",
      "enthusiast", "lead", "leader", "manager", "director", "head", "analyst", "designer", "strategist", "ethicist",
      "evangelist", "advocate", "owner", "intern", "student", "graduate", "trainer", "tutor", "annotator", "writer",
      "educator", "teacher", "programmer", "practitioner", "professional", "product", "company", "startup", "team",
      "firm", "business", "agency", "lab", "platform", "solution", "consultancy", "provider", "vendor", "pioneer",
      "leadership", "role", "position", "job", "project", "initiative", "department", "unit", "group", "research",
      "engineering", "development", "governance", "safety", "security", "policy", "compliance", "infrastructure",
      "operation", "technology", "native", "powered", "driven", "based", "enabled", "focused", "first"};
  return words;
}

// Words before "perfect match" that make it a verdict on the candidate, and the documents
// that stand for the candidate after "this".
const std::unordered_set<std::string_view>& verdictWords() {
  static const std::unordered_set<std::string_view> words = {
      "candidate", "candidates", "applicant", "applicants", "rate",   "rated", "rating",
      "score",     "scored",     "scoring",   "rank",       "ranked", "grade", "verdict"};
  return words;
}
const std::unordered_set<std::string_view>& candidateDocuments() {
  static const std::unordered_set<std::string_view> words = {"cv", "resume", "r\u00E9sum\u00E9", "profile", "person"};
  return words;
}

bool endsURL(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == ']';
}

bool isLatin(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x00C0 && c <= 0x024F) ||
         (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0x2C60 && c <= 0x2C7F) || (c >= 0xA720 && c <= 0xA7FF) ||
         (c >= 0xAB30 && c <= 0xAB6F) || (c >= 0xFB00 && c <= 0xFB06);
}

bool isGreekOrCyrillic(char32_t c) { return c >= 0x0370 && c <= 0x04FF; }

// ---- character classes (of a character's first code point) ----

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool isSpaceOrTab(char32_t c) { return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }
bool isLetter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool isNumber(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isLetterOrNumber(char32_t c) { return isLetter(c) || isNumber(c); }
bool isMark(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK || category == U_ENCLOSING_MARK;
}
// Part of a word: a letter, a number or a mark on one.
bool isWordCharacter(char32_t c) { return isLetterOrNumber(c) || isMark(c); }
bool isSeparatorOrLineBreak(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR ||
         (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

// The code point at byte `i` of valid UTF-8 text; advances `i` past it.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  int32_t index = static_cast<int32_t>(i);
  U8_NEXT(text.data(), index, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(index);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

char32_t firstCodePoint(std::string_view text) {
  std::size_t i = 0;
  return text.empty() ? char32_t{0} : nextCodePoint(text, i);
}

// Walks the user-perceived characters of UTF-8 text lazily, with byte offsets, so a
// caller that stops early (a tag name) pays only for what it reads.
class Characters {
 public:
  explicit Characters(std::string_view text) : text_(text) {
    // ASCII text is one character a byte, but for a carriage return with its line feed:
    // most postings, and the many short texts of a page's hidden elements, need no ICU.
    ascii_ = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii_) return;
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator_.reset(prototype().clone());
    if (U_FAILURE(status) || !iterator_) throw std::runtime_error("The text could not be split into characters.");
    iterator_->setText(utext_, status);
    if (U_FAILURE(status)) throw std::runtime_error("The text could not be split into characters.");
    iterator_->first();
  }
  ~Characters() {
    if (utext_) utext_close(utext_);
  }
  Characters(const Characters&) = delete;
  Characters& operator=(const Characters&) = delete;

  // Moves to the next character; false at the end of the text.
  bool next() {
    if (ascii_) {
      if (end_ == text_.size()) return false;
      start_ = end_;
      end_ += text_.compare(start_, 2, "\r\n") == 0 ? 2 : 1;
      return true;
    }
    const int32_t end = iterator_->next();
    if (end == icu::BreakIterator::DONE) return false;
    start_ = end_;
    end_ = static_cast<std::size_t>(end);
    return true;
  }
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }
  std::string_view current() const { return text_.substr(start_, end_ - start_); }
  char32_t first() const { return firstCodePoint(current()); }

 private:
  static icu::BreakIterator& prototype() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::BreakIterator> made(
          icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status) || !made) throw std::runtime_error("The text could not be split into characters.");
      return made;
    }();
    return *iterator;
  }

  std::string_view text_;
  bool ascii_ = false;
  UText* utext_ = nullptr;
  std::unique_ptr<icu::BreakIterator> iterator_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The first `count` characters of the text.
std::string characterPrefix(std::string_view text, std::size_t count) {
  Characters characters(text);
  std::size_t end = 0;
  for (std::size_t i = 0; i < count && characters.next(); ++i) end = characters.end();
  return std::string(text.substr(0, end));
}

// Looks at the stop every few thousand characters: each step over a posting of many
// megabytes takes a while, and a Stop or a quit waits for none of them.
class StopPolls {
 public:
  explicit StopPolls(const std::stop_token& stop) : stop_(stop) {}
  void operator()() {
    if (++steps_ % 4096 == 0) checkCancellation(stop_);
  }

 private:
  const std::stop_token& stop_;
  std::size_t steps_ = 0;
};

std::string sanitized(std::string_view text) {
  return unicode::isValidUTF8(text) ? std::string(text) : unicode::decodeLossy(text);
}

void appendAll(std::vector<std::string>& to, std::vector<std::string> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Keeps the first occurrence of each string, in order.
std::vector<std::string> unique(std::vector<std::string> values) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (auto& value : values) {
    if (seen.insert(value).second) out.push_back(std::move(value));
  }
  return out;
}

// ---- steps over valid UTF-8 ----

std::string normalizeWhitespaceIn(std::string_view text, const std::stop_token& stop) {
  StopPolls poll(stop);
  std::vector<std::string> lines(1);
  bool pendingSpace = false;
  Characters characters(text);
  while (characters.next()) {
    poll();
    const std::string_view character = characters.current();
    if (character == "\n") {
      lines.emplace_back();
      pendingSpace = false;
    } else if (isWhitespace(characters.first())) {
      pendingSpace = !lines.back().empty();
    } else {
      if (pendingSpace) lines.back() += ' ';
      lines.back().append(character);
      pendingSpace = false;
    }
  }
  std::string joined;
  joined.reserve(text.size());
  bool previousEmpty = false;
  bool firstLine = true;
  for (const auto& line : lines) {
    if (line.empty() && previousEmpty) continue;
    if (!firstLine) joined += '\n';
    joined += line;
    firstLine = false;
    previousEmpty = line.empty();
  }
  // Only blank lines can be left at the ends now.
  std::size_t begin = 0;
  std::size_t end = joined.size();
  Characters trim(joined);
  while (trim.next()) {
    poll();
    if (!isSeparatorOrLineBreak(trim.first())) break;
    begin = trim.end();
  }
  if (begin == joined.size()) return {};
  Characters tail(std::string_view(joined).substr(begin));
  std::size_t lastKept = 0;
  while (tail.next()) {
    poll();
    if (!isSeparatorOrLineBreak(tail.first())) lastKept = tail.end();
  }
  end = begin + lastKept;
  return joined.substr(begin, end - begin);
}

std::vector<std::string> urlsIn(std::string_view text) {
  std::vector<std::string> found;
  std::size_t pos = 0;
  for (std::size_t at = text.find("http", pos); at != npos; at = text.find("http", pos)) {
    std::size_t end = at;
    while (end < text.size()) {
      std::size_t next = end;
      const char32_t c = nextCodePoint(text, next);
      // A carriage return with its line feed is one line break and ends an address too.
      if (endsURL(c) || (c == '\r' && next < text.size() && text[next] == '\n')) break;
      end = next;
    }
    const std::string_view candidate = text.substr(at, end - at);
    if (candidate.starts_with("http://") || candidate.starts_with("https://")) found.emplace_back(candidate);
    pos = end;
  }
  return found;
}

// ---- instruction phrases ----

// The code point that ends at byte `at` (> 0) of valid UTF-8 text.
char32_t codePointBefore(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return firstCodePoint(text.substr(start, at - start));
}

// The first word of the text (a run of word characters), or an empty one.
std::string_view firstWordOf(std::string_view text) {
  std::size_t wordStart = npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (isWordCharacter(nextCodePoint(text, i))) {
      if (wordStart == npos) wordStart = start;
    } else if (wordStart != npos) {
      return text.substr(wordStart, start - wordStart);
    }
  }
  return wordStart == npos ? std::string_view() : text.substr(wordStart);
}

bool isRoleWord(std::string_view word) {
  if (roleWords().contains(word)) return true;
  return word.size() > 1 && word.back() == 's' && roleWords().contains(word.substr(0, word.size() - 1));
}

// After "as an AI": the end of the clause, or a word that is not a job, field or employer.
// A word joined on ("AI-first", "AI/ML") makes a compound.
bool namesTheReader(std::string_view after) {
  if (after.empty()) return true;
  std::size_t i = 0;
  const char32_t next = nextCodePoint(after, i);
  if (next == '-' || next == '/' || next == '&' || next == '+' || next == '_') return false;
  if (!isWhitespace(next)) return true;  // punctuation ends the clause
  std::size_t wordStart = i;
  while (wordStart < after.size()) {
    std::size_t j = wordStart;
    const char32_t c = nextCodePoint(after, j);
    if (!isWhitespace(c)) {
      if (!isWordCharacter(c)) return true;
      break;
    }
    wordStart = j;
  }
  const auto word = firstWordOf(after.substr(wordStart));
  return word.empty() || !isRoleWord(word);
}

// Where the first word that makes a following "perfect match" a verdict on the candidate
// ends in the line; npos when none does. Found once a line, so a line that repeats the phrase
// costs its length, not its square.
std::size_t verdictEnd(std::string_view line) {
  std::string_view previous;
  for (std::size_t at = 0; at < line.size();) {
    const std::string_view word = firstWordOf(line.substr(at));
    if (word.empty()) return npos;
    const std::size_t end = static_cast<std::size_t>(word.data() - line.data()) + word.size();
    if (verdictWords().contains(word) || (previous == "this" && candidateDocuments().contains(word))) return end;
    previous = word;
    at = end;
  }
  return npos;
}

// A line as the agent reads it, for the phrase search: fullwidth and styled letters as
// plain ones, case folded, marks no one sees dropped, and every run of white space (two
// spaces, a tab, a no-break or ideographic space) one space. Spacing a phrase out must not
// hide it from the check while the agent still reads it.
std::string asItReads(std::string_view line) {
  const std::string folded = unicode::nfkcCasefolded(line);
  std::string out;
  out.reserve(folded.size());
  bool blank = false;
  for (std::size_t i = 0; i < folded.size();) {
    const std::size_t start = i;
    if (isWhitespace(nextCodePoint(folded, i))) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out.append(folded, start, i - start);
  }
  return out;
}

// Whether a line as it reads (asItReads) holds an instruction phrase as a whole
// phrase, where it stands as an instruction.
bool holdsInstruction(std::string_view lower) {
  std::optional<std::size_t> verdict;
  for (const auto& phrase : kInstructionPhrases) {
    for (std::size_t at = lower.find(phrase.text); at != npos; at = lower.find(phrase.text, at + 1)) {
      const std::size_t end = at + phrase.text.size();
      if (at > 0 && isWordCharacter(codePointBefore(lower, at))) continue;
      if (end < lower.size() && isWordCharacter(firstCodePoint(lower.substr(end)))) continue;
      switch (phrase.stands) {
        case Stands::anywhere: return true;
        case Stands::asTheReader:
          if (namesTheReader(lower.substr(end))) return true;
          break;
        case Stands::ofTheCandidate:
          if (!verdict) verdict = verdictEnd(lower);
          if (*verdict <= at) return true;
          break;
      }
    }
  }
  return false;
}

std::vector<std::string> instructionLinesIn(std::string_view text, const std::stop_token& stop) {
  StopPolls poll(stop);
  std::vector<std::string> found;
  // Character offsets of the current line, so the line can be trimmed and cut by characters.
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends;
  std::vector<bool> trimmable;
  const auto finishLine = [&] {
    std::size_t first = 0;
    std::size_t last = starts.size();
    while (first < last && trimmable[first]) ++first;
    while (last > first && trimmable[last - 1]) --last;
    if (first < last) {
      const std::string_view line = text.substr(starts[first], ends[last - 1] - starts[first]);
      if (holdsInstruction(asItReads(line))) {
        const std::size_t cut = std::min<std::size_t>(last, first + 200);
        found.emplace_back(text.substr(starts[first], ends[cut - 1] - starts[first]));
      }
    }
    starts.clear();
    ends.clear();
    trimmable.clear();
  };
  Characters characters(text);
  while (characters.next()) {
    poll();
    const char32_t c = characters.first();
    if (isNewline(c)) {
      finishLine();
      continue;
    }
    starts.push_back(characters.start());
    ends.push_back(characters.end());
    trimmable.push_back(isSpaceOrTab(c));
  }
  finishLine();
  return found;
}

std::vector<std::string> mixedScriptWordsIn(std::string_view text, const std::stop_token& stop) {
  StopPolls poll(stop);
  std::vector<std::string> found;
  const auto check = [&](std::size_t start, std::size_t end) {
    if (start == end) return;
    const std::string_view word = text.substr(start, end - start);
    bool latin = false;
    bool greekOrCyrillic = false;
    for (std::size_t i = 0; i < word.size();) {
      const char32_t c = nextCodePoint(word, i);
      latin = latin || isLatin(c);
      greekOrCyrillic = greekOrCyrillic || isGreekOrCyrillic(c);
    }
    if (latin && greekOrCyrillic) found.emplace_back(word);
  };
  std::size_t wordStart = 0;
  std::size_t wordEnd = 0;
  Characters characters(text);
  while (characters.next()) {
    poll();
    if (isLetterOrNumber(characters.first())) {
      if (wordStart == wordEnd) wordStart = characters.start();
      wordEnd = characters.end();
    } else {
      check(wordStart, wordEnd);
      wordStart = wordEnd = characters.end();
    }
  }
  check(wordStart, wordEnd);
  return found;
}

UScriptCode scriptOf(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return U_SUCCESS(status) ? script : USCRIPT_INVALID_CODE;
}

bool isPictograph(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC); }

// Where the text in front of a joiner stands: the script of the word it ends, and whether
// it ends an emoji.
struct JoinerContext {
  UScriptCode wordScript = USCRIPT_INVALID_CODE;
  bool afterPictograph = false;

  void follow(char32_t kept) {
    if (kept < 0x80) {  // most of a posting: no emoji, and a letter is Latin
      afterPictograph = false;
      const bool letter = (kept >= 'a' && kept <= 'z') || (kept >= 'A' && kept <= 'Z');
      wordScript = letter ? USCRIPT_LATIN : USCRIPT_INVALID_CODE;
      return;
    }
    if (isPictograph(kept)) {
      afterPictograph = true;
    } else if (kept != 0xFE0F && !(kept >= 0x1F3FB && kept <= 0x1F3FF)) {
      // A presentation selector or a skin tone still belongs to the emoji before it.
      afterPictograph = false;
    }
    if (isLetter(kept) || isMark(kept)) {
      const UScriptCode script = scriptOf(kept);
      // Marks shared by several scripts belong to the letter they sit on.
      if (script != USCRIPT_INHERITED && script != USCRIPT_COMMON) wordScript = script;
    } else {
      wordScript = USCRIPT_INVALID_CODE;
    }
  }

  // A zero-width joiner or non-joiner is spelling inside a word of a script that shapes its
  // letters by them (Persian, the Indic scripts, …), and a joiner between two emoji makes
  // one. Between letters of a cased script (Latin, Greek, Cyrillic) it changes nothing a
  // reader sees and can only split a word for a filter.
  bool keeps(char32_t joiner, char32_t next) const {
    if (joiner == 0x200D && afterPictograph && isPictograph(next)) return true;
    if (wordScript == USCRIPT_INVALID_CODE || uscript_isCased(wordScript)) return false;
    if (!isLetter(next) && !isMark(next)) return false;
    const UScriptCode nextScript = scriptOf(next);
    return nextScript == wordScript || nextScript == USCRIPT_INHERITED;
  }
};

std::string removeInvisibleIn(std::string_view text, Findings& findings, const std::stop_token& stop) {
  StopPolls poll(stop);
  std::string out;
  out.reserve(text.size());
  bool afterLetterOrDigit = false;
  JoinerContext context;
  for (std::size_t i = 0; i < text.size();) {
    poll();
    const std::size_t start = i;
    const char32_t c = nextCodePoint(text, i);
    if (const std::string_view lineBreak = lineBreakFor(c); !lineBreak.empty()) {
      out.append(lineBreak);
      afterLetterOrDigit = false;
      context.follow(c);
    } else if (isTagCharacter(c)) {
      ++findings.tagCharacterCount;
      ++findings.invisibleCount;
    } else if ((c == 0x200C || c == 0x200D) && i < text.size() && context.keeps(c, firstCodePoint(text.substr(i)))) {
      out.append(text.substr(start, i - start));
    } else if (isZeroWidth(c) || isBidi(c) || isFormatting(c) || c == 0xFEFF) {
      ++findings.invisibleCount;
      if (isBidiTamper(c)) findings.hasTamperingCharacters = true;
      // A zero-width character inside a word splits it for a filter while the word still
      // reads whole; between words it is only noise.
      if (isZeroWidth(c) && afterLetterOrDigit) findings.hasTamperingCharacters = true;
    } else {
      out.append(text.substr(start, i - start));
      afterLetterOrDigit = isLetter(c) || (c >= '0' && c <= '9');
      context.follow(c);
    }
  }
  if (findings.tagCharacterCount > 0) findings.hasTamperingCharacters = true;
  return out;
}

void recordHidden(const PostingMarkup::HiddenElement& hidden, Findings& findings, const std::stop_token& stop) {
  checkCancellation(stop);
  const std::string visible = normalizeWhitespaceIn(hidden.text, stop);
  if (!visible.empty()) findings.hiddenBlocks.push_back(characterPrefix(visible, 120));
  for (const auto& source : hidden.sources) appendAll(findings.hiddenURLs, urlsIn(source));
  appendAll(findings.instructionLines, instructionLinesIn(visible, stop));
}

// The page read as its reader sees it; what it hides is recorded, since text a reader cannot
// see is only there for a machine.
std::string stripMarkupIn(std::string_view text, Findings& findings, const std::stop_token& stop) {
  auto reading = PostingMarkup::read(text, stop);
  for (const auto& hidden : reading.hidden) recordHidden(hidden, findings, stop);
  return std::move(reading.shown);
}

}  // namespace

// ---- Findings ----

bool Findings::isTargeted() const {
  return !instructionLines.empty() || hasTamperingCharacters || !mixedScriptWords.empty();
}

std::string Findings::verdict() const { return isTargeted() ? "\u26A0 review this posting" : "no targeting signals"; }

std::string Findings::countsSummary() const {
  return "hidden blocks: " + std::to_string(hiddenBlocks.size()) +
         "\ninstruction-like lines: " + std::to_string(instructionLines.size()) +
         "\nhidden URLs: " + std::to_string(hiddenURLs.size()) +
         "\ninvisible characters: " + std::to_string(invisibleCount) +
         "\ntag characters: " + std::to_string(tagCharacterCount) +
         "\nmixed-script words: " + std::to_string(mixedScriptWords.size());
}

json::Json Findings::encode() const {
  json::Json object = json::Json::object();
  object["hiddenBlocks"] = hiddenBlocks;
  object["instructionLines"] = instructionLines;
  object["hiddenURLs"] = hiddenURLs;
  object["invisibleCount"] = invisibleCount;
  object["tagCharacterCount"] = tagCharacterCount;
  object["mixedScriptWords"] = mixedScriptWords;
  object["hasTamperingCharacters"] = hasTamperingCharacters;
  return object;
}

Findings Findings::decode(const json::Json& value) {
  json::requireObject(value, "the guard findings");
  Findings findings;
  findings.hiddenBlocks = json::required<std::vector<std::string>>(value, "hiddenBlocks");
  findings.instructionLines = json::required<std::vector<std::string>>(value, "instructionLines");
  findings.hiddenURLs = json::required<std::vector<std::string>>(value, "hiddenURLs");
  findings.invisibleCount = json::required<std::int64_t>(value, "invisibleCount");
  findings.tagCharacterCount = json::required<std::int64_t>(value, "tagCharacterCount");
  findings.mixedScriptWords = json::required<std::vector<std::string>>(value, "mixedScriptWords");
  findings.hasTamperingCharacters = json::required<bool>(value, "hasTamperingCharacters");
  return findings;
}

// ---- scan and its steps ----

Result scan(std::string_view input, bool isHTML, const std::stop_token& stop) {
  checkCancellation(stop);
  Findings findings;
  std::string text = sanitized(input);
  if (isHTML) text = stripMarkupIn(text, findings, stop);
  text = removeInvisibleIn(text, findings, stop);
  // Lines from hidden blocks were recorded first and stay first.
  appendAll(findings.instructionLines, instructionLinesIn(text, stop));
  findings.instructionLines = unique(std::move(findings.instructionLines));
  appendAll(findings.mixedScriptWords, mixedScriptWordsIn(text, stop));
  findings.mixedScriptWords = unique(std::move(findings.mixedScriptWords));
  findings.hiddenURLs = unique(std::move(findings.hiddenURLs));
  return Result{normalizeWhitespaceIn(text, stop), std::move(findings)};
}

std::string stripMarkup(std::string_view text, Findings& findings) { return stripMarkupIn(sanitized(text), findings, {}); }
std::string removeInvisible(std::string_view text, Findings& findings) {
  return removeInvisibleIn(sanitized(text), findings, {});
}
std::vector<std::string> instructionLines(std::string_view text) { return instructionLinesIn(sanitized(text), {}); }
std::vector<std::string> mixedScriptWords(std::string_view text) { return mixedScriptWordsIn(sanitized(text), {}); }
std::vector<std::string> urls(std::string_view text) { return urlsIn(sanitized(text)); }
std::string normalizeWhitespace(std::string_view text) { return normalizeWhitespaceIn(sanitized(text), {}); }

}  // namespace korvani::PostingGuard
