#pragma once

// The text a widget paints: the widget and its visible children are drawn onto a device
// whose paint engine keeps every text item it is handed, in painting order. A hidden
// label, one whose text is elided, or one never shown adds nothing, so a test reads what a
// user sees rather than a property that may never reach the screen.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace korvani::testing {

class TextRecordingEngine : public QPaintEngine {
 public:
  TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPath(const QPainterPath&) override {}
  void drawTextItem(const QPointF&, const QTextItem& item) override { texts.push_back(item.text()); }
  Type type() const override { return QPaintEngine::User; }

  QStringList texts;
};

class TextRecordingDevice : public QPaintDevice {
 public:
  explicit TextRecordingDevice(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const QStringList& texts() const { return engine_.texts; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() * 254 / 960;
      case PdmHeightMM: return size_.height() * 254 / 960;
      case PdmNumColors: return 1 << 24;
      case PdmDepth: return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  QSize size_;
  mutable TextRecordingEngine engine_;
};

// Everything `widget` paints as text, the pieces joined by single blanks (line breaks and
// runs of white space become one blank), so a wrapped sentence reads as one.
inline QString paintedText(QWidget& widget) {
  TextRecordingDevice device(widget.size());
  widget.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
  return device.texts().join(' ').simplified();
}

// Whether `sentence` (its white space folded the same way) is among what `widget` paints.
inline bool paints(QWidget& widget, const QString& sentence) {
  return paintedText(widget).contains(sentence.simplified());
}

}  // namespace korvani::testing
