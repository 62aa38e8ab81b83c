/*
 * Merges two edited versions of one base text, or gives nothing when the edits clash. Each side is
 * split into tokens and compared with the base, which yields a list of hunks in base order;
 * merged() then walks both lists at once, copying untouched base tokens between the hunks it
 * applies. The tokens are words and white space runs for text(), and lines for lines(). Joining a
 * token list with its own separator must restore the input exactly, or unedited text would change
 * in the merge.
 */
#include "KorvaniKit/Rules/EditMerge.h"

#include <algorithm>
#include <cstdint>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::EditMerge {

namespace {

using Tokens = std::vector<std::string>;

// The stretch [begin, end) of the base replaced by [from, to) of one side.
struct Hunk {
  std::size_t begin;
  std::size_t end;
  // Indexes into the edited side's tokens, not the base's; from == to means a pure deletion.
  std::size_t from;
  std::size_t to;
  bool inserts() const { return begin == end; }
};

// Above this many cells the middle of a diff is taken as one change: a coarser diff only
// clashes more often, it never merges wrongly.
constexpr std::size_t tableLimit = 1'000'000;

// The changes from `a` to `b`, in base order, each the longest run between common tokens.
std::vector<Hunk> changes(const Tokens& a, const Tokens& b) {
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  // Counting only what the prefix left over keeps the two from overlapping. For "x x" against "x"
  // as lines or words, the prefix takes the only token of the second, so the suffix stays 0 and m
  // cannot wrap below zero.
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t n = a.size() - prefix - suffix;
  const std::size_t m = b.size() - prefix - suffix;
  if (n == 0 && m == 0) return {};
  // Middles of 1000 tokens each need 1001 * 1001 = 1,002,001 cells, so they already become a
  // single hunk.
  if (n == 0 || m == 0 || (n + 1) * (m + 1) > tableLimit) return {{prefix, prefix + n, prefix, prefix + m}};

  // lcs[i][j]: the longest common subsequence of the middles from i and j on.
  std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
  // Filled from the end, as each cell needs its right, lower and diagonal neighbours; the extra
  // last row and column stay 0 for an exhausted side.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = a[prefix + i] == b[prefix + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::vector<Hunk> out;
  std::size_t i = 0;
  std::size_t j = 0;
  std::optional<std::pair<std::size_t, std::size_t>> open;
  const auto close = [&] {
    if (open) out.push_back({prefix + open->first, prefix + i, prefix + open->second, prefix + j});
    open.reset();
  };
  while (i < n && j < m) {
    if (a[prefix + i] == b[prefix + j]) {
      close();
      ++i;
      ++j;
      continue;
    }
    if (!open) open.emplace(i, j);
    // Steps to the neighbour that keeps the longer common rest. Ties drop the base token first for
    // both sides, so identical edits give identical hunks.
    if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  // One middle is used up, so whatever is left of the other belongs to the last hunk.
  if (i < n || j < m) {
    if (!open) open.emplace(i, j);
    i = n;
    j = m;
  }
  close();
  return out;
}

// Hunks that merely touch do not clash: an insertion at 3 goes with a replacement of [3, 5), while
// one at 4 falls inside it. Two insertions at the same place do clash, as nothing says which comes
// first.
bool clash(const Hunk& a, const Hunk& b) {
  if (a.inserts() && b.inserts()) return a.begin == b.begin;
  if (a.inserts()) return b.begin < a.begin && a.begin < b.end;
  if (b.inserts()) return a.begin < b.begin && b.begin < a.end;
  return a.begin < b.end && b.begin < a.end;
}

bool sameChange(const Hunk& a, const Tokens& mine, const Hunk& b, const Tokens& theirs) {
  // The token ranges are compared by content and length, since the same change may sit at
  // different positions in the two sides.
  return a.begin == b.begin && a.end == b.end &&
         std::equal(mine.begin() + static_cast<std::ptrdiff_t>(a.from), mine.begin() + static_cast<std::ptrdiff_t>(a.to),
                    theirs.begin() + static_cast<std::ptrdiff_t>(b.from),
                    theirs.begin() + static_cast<std::ptrdiff_t>(b.to));
}

// Words and the white space between them, each run a token.
Tokens words(std::string_view text) {
  Tokens out;
  std::optional<bool> lastBlank;
  unicode::forEachGrapheme(text, [&](std::string_view cluster) {
    const auto points = unicode::toUTF32(cluster);
    const bool blank = !points.empty() && unicode::isWhitespace(points.front());
    // An empty lastBlank differs from either value, so the first cluster opens a token.
    if (lastBlank != blank || out.empty()) out.emplace_back();
    out.back().append(cluster);
    lastBlank = blank;
    return true;
  });
  return out;
}

// A final line feed yields an empty last token and an empty text yields one empty token, so
// joining with line feeds gives the text back.
Tokens splitLines(std::string_view text) {
  Tokens out;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, feed - start));
    start = feed + 1;
  }
}

std::string joined(const Tokens& tokens, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out.append(between);
    out.append(tokens[i]);
  }
  return out;
}

}  // namespace

std::optional<Tokens> merged(const Tokens& base, const Tokens& mine, const Tokens& theirs) {
  const auto ours = changes(base, mine);
  const auto others = changes(base, theirs);
  Tokens out;
  std::size_t position = 0;
  const auto take = [&](const Hunk& hunk, const Tokens& side) {
    // Needs hunk.begin at or after position; the order in which the loop below takes hunks ensures
    // it.
    out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(position),
               base.begin() + static_cast<std::ptrdiff_t>(hunk.begin));
    out.insert(out.end(), side.begin() + static_cast<std::ptrdiff_t>(hunk.from),
               side.begin() + static_cast<std::ptrdiff_t>(hunk.to));
    position = hunk.end;
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < ours.size() || j < others.size()) {
    if (j == others.size()) {
      take(ours[i++], mine);
      continue;
    }
    if (i == ours.size()) {
      take(others[j++], theirs);
      continue;
    }
    const Hunk& a = ours[i];
    const Hunk& b = others[j];
    if (clash(a, b)) {
      // A change both sides made alike is taken once, and both lists move on.
      if (!sameChange(a, mine, b, theirs)) return std::nullopt;
      take(a, mine);
      ++i;
      ++j;
      continue;
    }
    // Apart: the one earlier in the base first; of two at one place, the insertion.
    const bool oursFirst = a.begin < b.begin || (a.begin == b.begin && a.inserts());
    // Taking a replacement of [3, 5) before an insertion at 3 would move position to 5, past the
    // insertion's place.
    if (oursFirst) {
      take(a, mine);
      ++i;
    } else {
      take(b, theirs);
      ++j;
    }
  }
  out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(position), base.end());
  return out;
}

// Neighbouring words can be edited apart, since the space between them is a token of its own: from
// "red car", "blue car" and "red bus" merge into "blue bus".
std::optional<std::string> text(std::string_view base, std::string_view mine, std::string_view theirs) {
  auto result = merged(words(base), words(mine), words(theirs));
  if (!result) return std::nullopt;
  return joined(*result, "");
}

std::optional<std::string> lines(std::string_view base, std::string_view mine, std::string_view theirs) {
  auto result = merged(splitLines(base), splitLines(mine), splitLines(theirs));
  if (!result) return std::nullopt;
  return joined(*result, "\n");
}

}  // namespace korvani::EditMerge
