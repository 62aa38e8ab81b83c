#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "KorvaniKit/Portals/ScrapeWindow.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;

TEST(ScrapeWindowTests, Days) {
  const Instant now = instant::fromSecondsSince1970(1'750'000'000);
  struct Case {
    const char* name;
    std::optional<Instant> last;
    std::int64_t backfill;
    std::int64_t days;
  };
  const Case cases[] = {
      {"never searched", std::nullopt, 14, 14},
      {"20 days ago", now - 24h * 20, 14, 14},
      {"in the future", now + 1h, 14, 14},
      {"30 hours ago", now - 30h, 14, 2},
      {"exactly two days ago", now - 48h, 14, 2},
      {"two days and a second ago", now - 48h - 1s, 14, 3},
      {"10 minutes ago", now - 10min, 14, 1},
      {"this very moment", now, 14, 1},
      {"backfill 1", now - 24h * 5, 1, 1},
      {"backfill 0", now - 24h * 20, 0, 0},
      {"backfill 0, never searched", std::nullopt, 0, 0},
      {"negative backfill unchanged", now - 10min, -3, -3},
      {"very long ago", Instant{} + 1s, 14, 14},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScrapeWindow::days(c.last, c.backfill, now), c.days) << c.name;
  }
}

TEST(ScrapeWindowTests, Key) {
  const SearchPlace withRadius{UUID(), "Zurich", 47.37, 8.54, 25};
  const SearchPlace noLongitude{UUID(), "Zurich", 47.37, std::nullopt, 25};
  const SearchPlace noRadius{UUID(), "Zurich", 47.37, 8.54, 0};

  EXPECT_EQ(ScrapeWindow::key("jobs-ch", withRadius, "data engineer"), "jobs-ch\x1fZurich\x1f" "25\x1f" "data engineer");
  // A radius that cannot be used is recorded as 0, the same key as no radius at all.
  EXPECT_EQ(ScrapeWindow::key("jobs-ch", noLongitude, "data engineer"), "jobs-ch\x1fZurich\x1f" "0\x1f" "data engineer");
  EXPECT_EQ(ScrapeWindow::key("jobs-ch", noLongitude, "data engineer"),
            ScrapeWindow::key("jobs-ch", noRadius, "data engineer"));
  // Nothing is trimmed or lower-cased.
  EXPECT_EQ(ScrapeWindow::key(" P ", SearchPlace{UUID(), "Bern ", std::nullopt, std::nullopt, 0}, "Dev "),
            " P \x1f" "Bern \x1f" "0\x1f" "Dev ");
}

}  // namespace
}  // namespace korvani
