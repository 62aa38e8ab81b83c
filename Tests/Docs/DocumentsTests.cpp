#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// The documents under docs/ are references a newcomer looks things up in, not journals:
// the measurement series and the reasoning go into commit messages and beside the code.
// These checks keep each short enough to read whole and each paragraph to one point.

namespace {

struct Limits {
  const char* file;
  std::size_t lines;
  std::size_t words;
  std::size_t wordsAParagraph;  // a prose paragraph, or a list item with its own lines
  std::size_t wordsACell;       // of any table
};

constexpr Limits performance{"PERFORMANCE.md", 150, 2000, 100, 60};
constexpr Limits architecture{"ARCHITECTURE.md", 500, 5000, 60, 40};

void PrintTo(const Limits& limits, std::ostream* out) { *out << "docs/" << limits.file; }

std::vector<std::string> documentLines(const char* name) {
  std::ifstream file(std::string(KORVANI_SOURCE_DIR) + "/docs/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

bool isTableRow(const std::string& line) { return line.rfind("|", 0) == 0; }

// The cells of a table row ("| a | b |"), split at the pipes that are not escaped.
std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::string cell;
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      out.push_back(cell);
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return out;
}

std::size_t words(const std::string& text) {
  std::istringstream stream(text);
  std::size_t count = 0;
  for (std::string word; stream >> word;) ++count;
  return count;
}

struct Paragraph {
  std::size_t line;  // its first, from 1
  std::string text;
};

// The prose paragraphs and list items of a Markdown document: tables, headings and fenced
// code are not paragraphs. A list item ends where the next item, a blank line or anything
// that is no prose begins.
std::vector<Paragraph> paragraphs(const std::vector<std::string>& lines) {
  std::vector<Paragraph> out;
  // Whether the last of `out` goes on with the next line of prose.
  bool open = false;
  bool fenced = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    const auto start = line.find_first_not_of(' ');
    const std::string text = start == std::string::npos ? "" : line.substr(start);
    if (text.rfind("```", 0) == 0) {
      open = false;
      fenced = !fenced;
      continue;
    }
    if (fenced || text.empty() || isTableRow(text) || text.rfind("#", 0) == 0) {
      open = false;
      continue;
    }
    const bool item = text.rfind("- ", 0) == 0 || text.rfind("* ", 0) == 0 ||
                      (std::isdigit(static_cast<unsigned char>(text[0])) && text.find(". ") != std::string::npos &&
                       text.find_first_not_of("0123456789") == text.find(". "));
    if (item || !open) out.push_back(Paragraph{i + 1, ""});
    open = true;
    out.back().text += " " + text;
  }
  return out;
}

class DocumentTest : public ::testing::TestWithParam<Limits> {};

TEST_P(DocumentTest, StaysShortEnoughToReadWhole) {
  const auto& limits = GetParam();
  const auto lines = documentLines(limits.file);
  ASSERT_FALSE(lines.empty()) << "docs/" << limits.file << " is missing or empty.";
  std::size_t total = 0;
  for (const auto& line : lines) total += words(line);
  EXPECT_LE(lines.size(), limits.lines) << "docs/" << limits.file << " has " << lines.size() << " lines; keep it to "
                                        << limits.lines << " and put series and reasoning in the commit message.";
  EXPECT_LE(total, limits.words) << "docs/" << limits.file << " has " << total << " words; keep it to "
                                 << limits.words << " and put series and reasoning in the commit message.";
}

TEST_P(DocumentTest, EachParagraphMakesOnePoint) {
  const auto& limits = GetParam();
  const auto found = paragraphs(documentLines(limits.file));
  ASSERT_FALSE(found.empty()) << "docs/" << limits.file << " has no paragraph.";
  for (const auto& paragraph : found) {
    EXPECT_LE(words(paragraph.text), limits.wordsAParagraph)
        << "docs/" << limits.file << ", line " << paragraph.line << ": a paragraph of " << words(paragraph.text)
        << " words; one fact a bullet, and the reasoning beside the code it explains.";
  }
}

TEST_P(DocumentTest, EachTableCellHoldsAFewWords) {
  const auto& limits = GetParam();
  const auto lines = documentLines(limits.file);
  std::size_t columns = 0;
  for (std::size_t row = 0; row < lines.size(); ++row) {
    if (!isTableRow(lines[row])) continue;
    const auto rowCells = cells(lines[row]);
    // A table's first row names its columns; every row has as many.
    if (row == 0 || !isTableRow(lines[row - 1])) columns = rowCells.size();
    EXPECT_EQ(rowCells.size(), columns)
        << "docs/" << limits.file << ", line " << row + 1 << " has another number of cells than its table.";
    for (std::size_t column = 0; column < rowCells.size(); ++column) {
      EXPECT_LE(words(rowCells[column]), limits.wordsACell)
          << "docs/" << limits.file << ", line " << row + 1 << ", cell " << column + 1 << " holds "
          << words(rowCells[column]) << " words; a cell holds a figure, a status or a name, not a story.";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Docs, DocumentTest, ::testing::Values(performance, architecture),
                         [](const ::testing::TestParamInfo<Limits>& info) {
                           return std::string(info.param.file).substr(0, std::string(info.param.file).find('.'));
                         });

// The goals table leads PERFORMANCE.md: each goal's row says the figure, its spread, the
// load, the date and the command.
TEST(PerformanceDocument, OpensWithTheTableOfItsGoals) {
  const auto lines = documentLines(performance.file);
  std::size_t row = 0;
  while (row < lines.size() && !isTableRow(lines[row])) ++row;
  ASSERT_LT(row + 2, lines.size()) << "docs/PERFORMANCE.md has no table of its goals.";
  std::size_t goals = 0;
  for (row += 2; row < lines.size() && isTableRow(lines[row]); ++row) ++goals;
  EXPECT_GT(goals, 0u) << "The goals table of docs/PERFORMANCE.md has no row.";
}

}  // namespace
