#include "Korvani/UI/BackingStoreWarmup.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include "Platform/ResidentMemory.h"

namespace korvani::BackingStoreWarmup {

bool supports(const QString& platform) { return platform == "offscreen" || platform == "xcb"; }

bool warm(QWidget* window) {
  if (!window || !window->isWindow() || !supports(QGuiApplication::platformName())) return false;
  QBackingStore* store = window->backingStore();
  if (!store) return false;
  // The size the first paint asks for, so that paint keeps this image instead of making
  // another.
  if (store->size() != window->size()) store->resize(window->size());
  QPaintDevice* device = store->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  const auto* image = static_cast<const QImage*>(device);
  // constBits: a mutable view could detach the image from the backing store's pixels.
  void* pixels = const_cast<uchar*>(image->constBits());
  return platform::populateForWriting(pixels, static_cast<std::size_t>(image->sizeInBytes()));
}

}  // namespace korvani::BackingStoreWarmup
