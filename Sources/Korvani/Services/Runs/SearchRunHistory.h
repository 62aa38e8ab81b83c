#pragma once

// The run history of one search, read on a worker of its own: a year of daily runs is a
// thousand run records whose JSON counters take tens of milliseconds to read, which the
// GUI thread must not spend.

#include <exception>
#include <stdexcept>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Store/Persistence.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"

namespace korvani {

// One run that did work for the search, with the search's counters in it. A plain value.
struct SearchRunEntry {
  PersistentIdentifier run;
  Instant startedAt;
  std::optional<Instant> finishedAt;
  SearchRunStat stat;

  friend bool operator==(const SearchRunEntry&, const SearchRunEntry&) = default;
};

class SearchRunHistory : public std::enable_shared_from_this<SearchRunHistory> {
 public:
  static std::shared_ptr<SearchRunHistory> make(const std::shared_ptr<ModelContainer>& container) {
    return std::shared_ptr<SearchRunHistory>(new SearchRunHistory(container));
  }

  // The runs (newest first by start) that hold counters for the search, each paired with
  // the first of them; runs without any are left out.
  static std::vector<SearchRunEntry> read(ModelContext& context, const UUID& searchID);

  // Reads on the worker, turns the entries into what the caller shows with `shape` (also on
  // the worker), and hands that to `done(result, error)` on the GUI thread. The result is
  // passed by shared pointer so a long list is never copied on the way.
  template <typename Shape, typename Done>
  void read(UUID searchID, Shape shape, Done done) {
    using Result = std::invoke_result_t<Shape&, std::vector<SearchRunEntry>>;
    onExecutorThen(
        executor_, mainExecutor(),
        [self = shared_from_this(), searchID, shape = std::move(shape)]() mutable {
          auto container = self->container_.lock();
          if (!container) throw std::runtime_error("The store was closed.");
          ModelContext context(*container);
          return std::make_shared<const Result>(shape(read(context, searchID)));
        },
        [done = std::move(done)](std::optional<std::shared_ptr<const Result>> result, std::exception_ptr error) mutable {
          done(result ? std::move(*result) : nullptr, error);
        });
  }

 private:
  explicit SearchRunHistory(const std::shared_ptr<ModelContainer>& container)
      : container_(container), executor_("korvani.run-history") {}

  // Weak: the reader never keeps the store open past the app's own hold on it.
  std::weak_ptr<ModelContainer> container_;
  SerialExecutor executor_;
};

}  // namespace korvani
