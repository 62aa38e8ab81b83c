#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <QBackingStore>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvani::testing {

// The pixels of a top-level window's backing store, where the platform keeps them in an
// image (offscreen, xcb); none before the store has been sized.
inline const QImage* backingStoreImage(QWidget& window) {
  QPaintDevice* device = window.backingStore() ? window.backingStore()->paintDevice() : nullptr;
  return device && device->devType() == QInternal::Image ? static_cast<const QImage*>(device) : nullptr;
}

// How many of the pages wholly inside the image's pixels are not resident yet, that is,
// would fault in at their first write; none when mincore fails.
inline std::optional<std::size_t> pagesLeftToFault(const QImage& image) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(image.constBits());
  const std::uintptr_t begin = (from + page - 1) / page * page;
  const std::uintptr_t end = (from + static_cast<std::uintptr_t>(image.sizeInBytes())) / page * page;
  if (end <= begin) return 0;
  std::vector<unsigned char> flags((end - begin) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, flags.data()) != 0) return std::nullopt;
  return static_cast<std::size_t>(std::count_if(flags.begin(), flags.end(), [](unsigned char f) { return !(f & 1); }));
}

}  // namespace korvani::testing
