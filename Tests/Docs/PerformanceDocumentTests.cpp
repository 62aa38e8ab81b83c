#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// docs/PERFORMANCE.md is a reference, not a journal: the measurement series go into commit
// messages. These checks keep it short enough to read whole.

namespace {

constexpr std::size_t maxLines = 150;
constexpr std::size_t maxWordsACell = 60;

std::vector<std::string> documentLines() {
  std::ifstream file(std::string(KORVANI_SOURCE_DIR) + "/docs/PERFORMANCE.md");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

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

TEST(PerformanceDocument, StaysAReferenceOfAtMostOneHundredAndFiftyLines) {
  const auto lines = documentLines();
  ASSERT_FALSE(lines.empty()) << "docs/PERFORMANCE.md is missing or empty.";
  EXPECT_LE(lines.size(), maxLines) << "docs/PERFORMANCE.md has " << lines.size() << " lines; keep it to " << maxLines
                                    << " and put the measurement series in the commit message.";
}

TEST(PerformanceDocument, EachCellOfTheGoalsTableHoldsAtMostSixtyWords) {
  const auto lines = documentLines();
  // The first table of the file: the goals and where each stands.
  std::size_t row = 0;
  while (row < lines.size() && lines[row].rfind("|", 0) != 0) ++row;
  ASSERT_LT(row + 2, lines.size()) << "docs/PERFORMANCE.md has no table of its goals.";
  const std::size_t columns = cells(lines[row]).size();
  std::size_t goals = 0;
  for (row += 2; row < lines.size() && lines[row].rfind("|", 0) == 0; ++row) {
    const auto rowCells = cells(lines[row]);
    EXPECT_EQ(rowCells.size(), columns) << "Line " << row + 1 << " has another number of cells than its table.";
    for (std::size_t column = 0; column < rowCells.size(); ++column) {
      EXPECT_LE(words(rowCells[column]), maxWordsACell)
          << "Line " << row + 1 << ", cell " << column + 1 << " holds " << words(rowCells[column])
          << " words; a goal's row says the figure, its spread, the load, the date and the command.";
    }
    ++goals;
  }
  EXPECT_GT(goals, 0u) << "The goals table of docs/PERFORMANCE.md has no row.";
}

}  // namespace
