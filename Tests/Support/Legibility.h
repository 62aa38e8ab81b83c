#pragma once

// Looks at a window as it is drawn and reports what a reader could not read: text and
// symbols whose ink has too little contrast with what is behind it (WCAG relative
// luminance: 4.5:1 for text, 3:1 for large text and for symbols), wrapping text cut off by
// its widget's height, one-line text wider than its widget, and scroll areas that need a
// horizontal scroll bar. Every text is held to the same levels, whatever tone it is drawn in.
//
// The ink is found by drawing: the window is drawn once as it is, and once more with the
// one widget's own painting left out (labels, symbol widgets) or its text and icon taken
// away (buttons); the pixels that differ are the ink, and the second picture is what lies
// behind it. So a colour faded to nothing, or a symbol drawn white on white, fails however
// its palette reads. The indicators of check boxes and radio buttons are drawn by their
// style in each state over what lies behind them and held to 3:1 against that surface.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace korvani::testing::Legibility {

inline double channel(int value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline double luminance(QRgb rgb) {
  return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

inline double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// WCAG's large text: 18 points, or 14 points at bold weight.
inline bool isLarge(const QFont& font) {
  const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
  return points >= 18 || (points >= 14 && font.weight() >= QFont::Bold);
}

struct Ink {
  int pixels = 0;          // pixels the widget's text or symbol changed
  double contrast = 1;     // the strongest of them against what is behind
  QRgb ink = 0, behind = 0;
};

// What the two pictures say about one area (window coordinates). The ink is the pixel
// that stands out most; it is then judged against the least favourable of the colours its
// fully inked pixels are drawn over, so text across a gradient (a button's face) is judged
// where it reads worst. Only surface colours count (one that fills at least half a line of
// the area); a colour close to the ink (a symbol of the same tone that moved) is not what
// it is read on.
inline Ink compare(const QImage& drawn, const QImage& without, const QRect& area) {
  Ink result;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb a = drawn.pixel(x, y), b = without.pixel(x, y);
      if (a == b) continue;
      ++result.pixels;
      const double c = contrast(a, b);
      if (c > result.contrast) {
        result.contrast = c;
        result.ink = a;
        result.behind = b;
      }
    }
  }
  std::map<QRgb, int> surface;
  for (int y = area.top(); y <= area.bottom() && result.pixels > 0; ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++surface[without.pixel(x, y)];
  }
  for (int y = area.top(); y <= area.bottom() && result.pixels > 0; ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb a = drawn.pixel(x, y), b = without.pixel(x, y);
      if (a == b) continue;
      if (contrast(a, result.ink) >= 1.25 || contrast(b, result.ink) < 1.5) continue;
      if (surface[b] * 2 < area.width()) continue;
      const double c = contrast(result.ink, b);
      if (c < result.contrast) {
        result.contrast = c;
        result.behind = b;
      }
    }
  }
  return result;
}

// The commonest colour of an area of a picture: the surface a control draws its content on.
inline QRgb commonest(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  }
  if (counts.empty()) return 0;
  return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// For content that paints its own fill under its text (a chip): the pixels that differ,
// judged against the commonest colour of the area as drawn rather than against what lies
// behind the whole piece.
inline Ink compareOnOwnFill(const QImage& drawn, const QImage& without, const QRect& area) {
  const QRgb fill = commonest(drawn, area);
  Ink result;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = drawn.pixel(x, y);
      if (pixel == without.pixel(x, y) || pixel == fill) continue;
      ++result.pixels;
      const double c = contrast(pixel, fill);
      if (c > result.contrast) {
        result.contrast = c;
        result.ink = pixel;
        result.behind = fill;
      }
    }
  }
  return result;
}

inline QString hex(QRgb rgb) { return QColor(rgb).name(); }

inline QString plainText(const QLabel& label) {
  if (label.textFormat() == Qt::RichText ||
      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()))) {
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
  }
  return label.text();
}

inline QString buttonText(const QAbstractButton& button) {
  QString text = button.text();
  text.remove(QLatin1Char('&'));
  return text;
}

inline std::string describe(const QWidget& widget, const QString& text) {
  std::ostringstream out;
  out << widget.metaObject()->className();
  if (!widget.objectName().isEmpty()) out << " '" << widget.objectName().toStdString() << "'";
  if (!text.isEmpty()) out << " \"" << text.left(60).toStdString() << "\"";
  // Where it sits: the nearest ancestors of the app's own classes.
  int shown = 0;
  for (const QWidget* parent = widget.parentWidget(); parent != nullptr && shown < 2; parent = parent->parentWidget()) {
    const QString name = QString::fromLatin1(parent->metaObject()->className());
    if (name.startsWith(QLatin1Char('Q'))) continue;
    out << (shown == 0 ? " in " : " < ") << name.toStdString();
    ++shown;
  }
  return out.str();
}

class Checker {
 public:
  explicit Checker(QWidget& window) : window_(window) {}

  std::vector<std::string> run() {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
    drawn_ = picture(QRect(QPoint(0, 0), window_.size()));
    for (QWidget* widget : window_.findChildren<QWidget*>()) {
      if (widget->window() != &window_ || !widget->isVisible()) continue;
      const QRect area = visibleArea(*widget);
      if (area.isEmpty()) continue;
      // Partly scrolled out of sight: the reader scrolls to it, so only whole widgets are
      // judged by their ink (their size is judged all the same).
      partial_ = area.size() != widget->size();
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        checkLabel(*label, area);
      } else if (widget->inherits("QLineEditIconButton")) {
        // The line edit's own clear button, drawn by the toolkit in its own grey.
        continue;
      } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        checkButton(*button, area);
      } else if (auto* bar = qobject_cast<QTabBar*>(widget)) {
        checkTabs(*bar);
      } else if (isSymbol(*widget)) {
        checkSymbol(*widget, area);
      } else if (isPaintedText(*widget)) {
        checkPaintedText(*widget, area);
      }
      if (auto* scroll = qobject_cast<QAbstractScrollArea*>(widget)) checkScroll(*scroll);
    }
    return problems_;
  }

 private:
  QImage picture(const QRect& area) {
    QImage image(window_.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    window_.render(&image, area.topLeft(), QRegion(area));
    return image;
  }

  // The part of `widget` a reader sees: its rectangle cut by every parent's.
  QRect visibleArea(const QWidget& widget) const {
    QRect area(widget.mapTo(&window_, QPoint(0, 0)), widget.size());
    for (const QWidget* parent = widget.parentWidget(); parent != nullptr && parent != &window_;
         parent = parent->parentWidget()) {
      area &= QRect(parent->mapTo(&window_, QPoint(0, 0)), parent->size());
    }
    return area & QRect(QPoint(0, 0), window_.size());
  }

  // The window drawn again over `area` with `widget`'s own painting left out.
  QImage withoutPainting(QWidget& widget, const QRect& area) {
    struct Swallow : QObject {
      bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Paint; }
    } swallow;
    widget.installEventFilter(&swallow);
    QImage image = picture(area);
    widget.removeEventFilter(&swallow);
    return image;
  }

  void fail(const QWidget& widget, const QString& text, const std::string& what) {
    problems_.push_back(describe(widget, text) + ": " + what);
  }

  void checkInk(const QWidget& widget, const QString& text, const Ink& ink, double needed, const char* kind) {
    if (partial_) return;
    std::ostringstream out;
    if (ink.pixels == 0) {
      out << kind << " draws nothing that can be seen";
    } else if (ink.contrast + 1e-6 < needed) {
      out.precision(2);
      out << std::fixed << kind << " contrast " << ink.contrast << ":1 (" << hex(ink.ink).toStdString() << " on "
          << hex(ink.behind).toStdString() << "), needs " << needed << ":1";
    } else {
      return;
    }
    fail(widget, text, out.str());
  }

  void checkLabel(QLabel& label, const QRect& area) {
    const QString text = plainText(label);
    if (text.trimmed().isEmpty() || !isRead(label)) return;
    const Ink ink = compare(drawn_, withoutPainting(label, area), area);
    checkInk(label, text, ink, isLarge(label.font()) ? 3.0 : 4.5, "text");
    checkLabelFits(label, text);
  }

  void checkLabelFits(const QLabel& label, const QString& text) {
    const QRect inside = label.contentsRect();
    const QFontMetrics metrics(label.font());
    if (label.wordWrap()) {
      const int needed = label.heightForWidth(label.width());
      if (needed > label.height() + 1) {
        fail(label, text,
             "wrapped text needs " + std::to_string(needed) + " px but has " + std::to_string(label.height()));
      }
      return;
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    if (widest > inside.width() + 1) {
      fail(label, text, "text is " + std::to_string(widest) + " px wide in " + std::to_string(inside.width()) + " px");
    }
    const int tall = metrics.height() * static_cast<int>(lines.size());
    if (tall > inside.height() + 1) {
      fail(label, text, "text is " + std::to_string(tall) + " px tall in " + std::to_string(inside.height()) + " px");
    }
  }

  void checkButton(QAbstractButton& button, const QRect& area) {
    const QString text = buttonText(button);
    const QIcon icon = button.icon();
    checkIndicator(button, area);
    if (!isRead(button)) return;
    if (text.trimmed().isEmpty() && icon.isNull()) return;
    const bool standard = qobject_cast<QPushButton*>(&button) != nullptr || qobject_cast<QToolButton*>(&button) != nullptr ||
                          qobject_cast<QCheckBox*>(&button) != nullptr || qobject_cast<QRadioButton*>(&button) != nullptr;
    if (!standard) {
      // A button of the app's own: its labels are checked as labels; one that paints its
      // title itself is looked at without its painting.
      if (!button.findChildren<QLabel*>().isEmpty()) return;
      const Ink ink = compare(drawn_, withoutPainting(button, area), area);
      checkInk(button, text, ink, isLarge(button.font()) ? 3.0 : 4.5, "text");
      return;
    }
    button.blockSignals(true);
    const QString original = button.text();
    button.setText(QString());
    button.setIcon(QIcon());
    const QImage without = picture(area);
    button.setText(original);
    button.setIcon(icon);
    button.blockSignals(false);
    const Ink ink = compare(drawn_, without, area);
    const bool symbolOnly = text.trimmed().isEmpty();
    if (!symbolOnly && !icon.isNull()) {
      // The symbol beside the title is judged on its own: the title's ink would hide it.
      checkInk(button, text, iconInk(icon, button.iconSize(), button.isEnabled() ? QIcon::Normal : QIcon::Disabled,
                                     commonest(without, area)),
               3.0, "symbol");
    }
    checkInk(button, text, ink, symbolOnly || isLarge(button.font()) ? 3.0 : 4.5, symbolOnly ? "symbol" : "text");
    if (symbolOnly) return;
    const int needed = QFontMetrics(button.font()).horizontalAdvance(text) +
                       (icon.isNull() ? 0 : button.iconSize().width() + 2);
    const int room = qobject_cast<QPushButton*>(&button) != nullptr || qobject_cast<QToolButton*>(&button) != nullptr
                         ? button.width() - 4
                         : button.width() - (button.sizeHint().width() - needed) + 2;
    if (needed > room) {
      fail(button, text, "text needs " + std::to_string(needed) + " px but the button leaves " + std::to_string(room));
    }
  }

  // A check box's or radio button's indicator is what tells its state: drawn by the button's
  // style in place, over what lies behind the button, it must stand out from that surface
  // by 3:1 in every state (off and on, enabled and disabled), not only the one shown now.
  void checkIndicator(QAbstractButton& button, const QRect& area) {
    const bool radio = qobject_cast<QRadioButton*>(&button) != nullptr;
    if (!radio && qobject_cast<QCheckBox*>(&button) == nullptr) return;
    if (partial_) return;
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    option.rect = button.style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator,
                                                 &option, &button);
    const QPoint origin = button.mapTo(&window_, QPoint(0, 0));
    const QRect box = option.rect.translated(origin) & area;
    if (box.isEmpty()) {
      fail(button, buttonText(button), "indicator is not drawn inside the button");
      return;
    }
    const QImage behind = withoutPainting(button, area);
    const QRgb surface = commonest(behind, box);
    for (const bool enabled : {true, false}) {
      for (const bool on : {false, true}) {
        QStyleOptionButton state = option;
        state.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange | QStyle::State_Enabled |
                         QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_HasFocus);
        state.state |= (on ? QStyle::State_On : QStyle::State_Off);
        if (enabled) state.state |= QStyle::State_Enabled;
        state.palette.setCurrentColorGroup(enabled ? QPalette::Active : QPalette::Disabled);
        QImage drawn = behind;
        {
          QPainter painter(&drawn);
          painter.translate(origin);
          button.style()->drawPrimitive(radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &state,
                                        &painter, &button);
        }
        Ink ink;
        for (int y = box.top(); y <= box.bottom(); ++y) {
          for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb pixel = drawn.pixel(x, y);
            if (pixel == behind.pixel(x, y)) continue;
            ++ink.pixels;
            const double c = contrast(pixel, surface);
            if (c > ink.contrast) ink.contrast = c, ink.ink = pixel, ink.behind = surface;
          }
        }
        const std::string kind = std::string("indicator (") + (on ? "on" : "off") + (enabled ? "" : ", disabled") + ")";
        checkInk(button, buttonText(button), ink, 3.0, kind.c_str());
      }
    }
  }

  // The colour an icon draws with (its most opaque pixel) over `behind`.
  static Ink iconInk(const QIcon& icon, const QSize& size, QIcon::Mode mode, QRgb behind) {
    const QImage glyph = icon.pixmap(size, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    int strongest = -1;
    for (int y = 0; y < glyph.height(); ++y) {
      for (int x = 0; x < glyph.width(); ++x) {
        const QRgb pixel = glyph.pixel(x, y);
        if (qAlpha(pixel) == 0) continue;
        ++ink.pixels;
        if (qAlpha(pixel) <= strongest) continue;
        strongest = qAlpha(pixel);
        const double a = qAlpha(pixel) / 255.0;
        auto mix = [a](int front, int back) { return static_cast<int>(std::lround(front * a + back * (1 - a))); };
        ink.ink = qRgb(mix(qRed(pixel), qRed(behind)), mix(qGreen(pixel), qGreen(behind)), mix(qBlue(pixel), qBlue(behind)));
      }
    }
    ink.behind = behind;
    ink.contrast = ink.pixels > 0 ? contrast(ink.ink, behind) : 1.0;
    return ink;
  }

  // Tabs carry their symbols as icons: each must stand out from the tab it sits on.
  void checkTabs(QTabBar& bar) {
    for (int index = 0; index < bar.count(); ++index) {
      const QIcon icon = bar.tabIcon(index);
      if (icon.isNull()) continue;
      const QRect tab = QRect(bar.mapTo(&window_, bar.tabRect(index).topLeft()), bar.tabRect(index).size()) &
                        QRect(QPoint(0, 0), window_.size());
      if (tab.isEmpty()) continue;
      const Ink ink = iconInk(icon, bar.iconSize(), bar.isTabEnabled(index) ? QIcon::Normal : QIcon::Disabled,
                              commonest(drawn_, tab));
      checkInk(bar, bar.tabText(index), ink, 3.0, "tab symbol");
    }
  }

  static bool isSymbol(const QWidget& widget) {
    return QString::fromLatin1(widget.metaObject()->className()).contains(QLatin1String("Symbol")) &&
           widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
  }

  // A symbol is judged by its colour, not by how much of a pixel its thin strokes cover:
  // the most opaque pixel it paints on its own, laid over what is behind it.
  void checkSymbol(QWidget& widget, const QRect& area) {
    if (!widget.isEnabled()) return;
    const QImage behind = withoutPainting(widget, area);
    if (compare(drawn_, behind, area).pixels == 0) return;  // no symbol showing right now
    QImage alone(widget.size(), QImage::Format_ARGB32);
    alone.fill(Qt::transparent);
    widget.render(&alone, QPoint(), QRegion(), QWidget::RenderFlags());
    const QPoint origin = widget.mapTo(&window_, QPoint(0, 0));
    Ink ink;
    int strongest = -1;
    for (int y = 0; y < alone.height(); ++y) {
      for (int x = 0; x < alone.width(); ++x) {
        const QRgb pixel = alone.pixel(x, y);
        const QPoint at = origin + QPoint(x, y);
        if (qAlpha(pixel) == 0 || !area.contains(at)) continue;
        ++ink.pixels;
        if (qAlpha(pixel) <= strongest) continue;
        strongest = qAlpha(pixel);
        const QRgb back = behind.pixel(at);
        const double a = qAlpha(pixel) / 255.0;
        auto mix = [a](int front, int back) { return static_cast<int>(std::lround(front * a + back * (1 - a))); };
        ink.ink = qRgb(mix(qRed(pixel), qRed(back)), mix(qGreen(pixel), qGreen(back)), mix(qBlue(pixel), qBlue(back)));
        ink.behind = back;
        ink.contrast = contrast(ink.ink, back);
      }
    }
    checkInk(widget, QString(), ink, 3.0, "symbol");
  }

  // A widget of the app's own that paints a text itself (a chip, a page label): it names
  // that text for assistive technology and holds no widgets of its own.
  static bool isPaintedText(const QWidget& widget) {
    return !widget.accessibleName().trimmed().isEmpty() &&
           !QString::fromLatin1(widget.metaObject()->className()).startsWith(QLatin1Char('Q')) &&
           widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
  }

  // Such a widget may paint its own fill under its text (a chip's capsule), so its ink is
  // judged against the commonest colour of its area as drawn.
  void checkPaintedText(QWidget& widget, const QRect& area) {
    if (!isRead(widget)) return;
    const Ink ink = compareOnOwnFill(drawn_, withoutPainting(widget, area), area);
    checkInk(widget, widget.accessibleName(), ink, isLarge(widget.font()) ? 3.0 : 4.5, "text");
  }

  void checkScroll(const QAbstractScrollArea& scroll) {
    const QScrollBar* bar = scroll.horizontalScrollBar();
    if (bar != nullptr && bar->isVisible() && bar->maximum() > bar->minimum()) {
      fail(scroll, QString(),
           "needs a horizontal scroll bar (content " + std::to_string(bar->maximum() + bar->pageStep()) +
               " px wide in " + std::to_string(scroll.viewport()->width()) + " px)");
    }
  }

  // Disabled controls are not read, except a button marked as the current step or item
  // (and its labels), which still tells the reader where they are, and a control marked as
  // read while disabled (a step of the setup rail that cannot be entered yet).
  bool isRead(const QWidget& widget) const {
    if (widget.isEnabled()) return true;
    for (const QWidget* at = &widget; at != nullptr && at != &window_; at = at->parentWidget()) {
      if (qobject_cast<const QAbstractButton*>(at) != nullptr && at->accessibleDescription() == QLatin1String("selected")) {
        return true;
      }
      if (at->property("readWhenDisabled").toBool()) return true;
    }
    return false;
  }

  QWidget& window_;
  bool partial_ = false;
  QImage drawn_;
  std::vector<std::string> problems_;
};

// Every problem of the window as it is drawn now, one sentence each; empty when all is legible.
inline std::vector<std::string> check(QWidget& window) { return Checker(window).run(); }

inline std::string report(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& problem : problems) out += "  " + problem + "\n";
  return out;
}

}  // namespace korvani::testing::Legibility
