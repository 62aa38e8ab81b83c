/*
 * Turns a load's exception into display text by rethrowing it, as an exception_ptr cannot be read
 * directly.
 */
#include "KorvaniKit/Runtime/SnapshotRefresh.h"

namespace korvani::detail {

std::string snapshotErrorDescription(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "The operation couldn't be completed.";
  }
}

}  // namespace korvani::detail
