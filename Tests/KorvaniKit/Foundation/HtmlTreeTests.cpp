#include "KorvaniKit/Foundation/HtmlTree.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stop_token>
#include <string>

#include "KorvaniKit/Runtime/Cancellation.h"

namespace korvani {
namespace {

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Counts what the walk hands over, and asks for the stop once it has been handed `stopAt`
// elements and texts.
class StopsPartWay final : public html::Visitor {
 public:
  StopsPartWay(std::stop_source& stop, std::size_t stopAt) : stop_(stop), stopAt_(stopAt) {}

  bool enter(const html::Element&) override {
    count();
    return true;
  }
  void text(std::string_view) override { count(); }
  void leave(const html::Element&) override {}

  std::size_t handed = 0;
  std::size_t afterTheStop = 0;

 private:
  void count() {
    if (stop_.stop_requested()) ++afterTheStop;
    if (++handed == stopAt_) stop_.request_stop();
  }

  std::stop_source& stop_;
  std::size_t stopAt_;
};

// A stop asked for while the page is read ends the walk with CancellationError where it is,
// whatever the page's shape: nested two million deep, formatting a browser starts again in
// each of a million blocks, a million short paragraphs, or megabytes of text without a tag.
TEST(HtmlTreeTest, AStopEndsTheWalkWhereItIsWhateverThePageHolds) {
  const struct {
    const char* shape;
    std::string html;
    std::size_t stopAt;     // elements and texts handed over before the stop
    std::size_t mostAfter;  // and after it, at most: the rest of the part under way
  } pages[] = {
      {"two million nested elements", repeated("<div>", 2'000'000), 100'000, 20'000},
      {"formatting left open in every block", "<p>" + repeated("<b style=\"font-size:0\">", 4) + repeated("<p>x", 1'000'000),
       100'000, 20'000},
      {"a million paragraphs", repeated("<p>Python and SQL</p>", 1'000'000), 100'000, 20'000},
      // Stopped at its first text (after html, head, body and p).
      {"twenty megabytes of text", "<p>" + repeated("Fluent German and English. ", 800'000) + "</p>", 5, 1},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.shape);
    std::stop_source stop;
    StopsPartWay visitor(stop, page.stopAt);
    EXPECT_THROW(html::walk(page.html, visitor, stop.get_token()), CancellationError);
    EXPECT_LE(visitor.afterTheStop, page.mostAfter) << visitor.handed << " handed over";
  }
}

}  // namespace
}  // namespace korvani
