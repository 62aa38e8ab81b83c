#include "Korvani/Views/Matches/MatchViewParts.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/UI/Contrast.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

// ---- the views' main executor ----

MainExecutor& viewExecutor() {
  static QtMainExecutor executor;
  return executor;
}

// ---- symbols ----

namespace MatchSymbols {

// The shared symbol set draws every name these views use.
bool has(std::string_view name) { return Theme::hasSymbol(name); }

void draw(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour) {
  Theme::drawSymbol(painter, name, rect, colour);
}

QIcon icon(std::string_view name, const QColor& colour, int size) { return Theme::symbolIcon(name, colour, size); }

}  // namespace MatchSymbols

// ---- texts ----

std::string capitalizedWords(std::string_view text) {
  std::string out;
  bool wordStart = true;
  for (const auto& grapheme : unicode::graphemes(text)) {
    const std::u32string points = unicode::toUTF32(grapheme);
    if (!points.empty() && unicode::isWhitespace(points.front())) {
      out += grapheme;
      wordStart = true;
      continue;
    }
    out += wordStart ? unicode::uppercased(grapheme) : unicode::lowercased(grapheme);
    wordStart = false;
  }
  return out;
}

// ---- dates ----

namespace MatchDates {
namespace {

std::string format(icu::DateFormat* formatter, Instant instant) {
  if (!formatter) return {};
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(millis), text);
  return unicode::fromICU(text);
}

// A formatter is made once per thread (the first loads ICU's locale and zone data, and a
// row painted with a deadline asks for one each time), and again when the default locale
// or time zone has changed since. Formatters are not to be shared between threads.
struct CachedFormatter {
  std::string locale;
  icu::UnicodeString zone;
  std::unique_ptr<icu::DateFormat> formatter;
};

template <typename Make>
icu::DateFormat* cached(CachedFormatter& cache, Make make) {
  const std::string locale = icu::Locale::getDefault().getName();
  icu::UnicodeString zone;
  std::unique_ptr<icu::TimeZone> current(icu::TimeZone::createDefault());
  if (current) current->getID(zone);
  if (!cache.formatter || cache.locale != locale || cache.zone != zone) {
    cache.formatter.reset(make());
    cache.locale = locale;
    cache.zone = zone;
  }
  return cache.formatter.get();
}

}  // namespace

// ICU reads the user's locale and time zone from the environment, as the desktop does.
std::string abbreviatedDate(Instant instant) {
  thread_local CachedFormatter cache;
  return format(cached(cache, [] { return icu::DateFormat::createDateInstance(icu::DateFormat::kMedium); }), instant);
}

std::string abbreviatedDateTime(Instant instant) {
  thread_local CachedFormatter cache;
  return format(cached(cache,
                       [] {
                         return icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                                        icu::DateFormat::kShort);
                       }),
                instant);
}

std::string shortTime(Instant instant) {
  thread_local CachedFormatter cache;
  return format(cached(cache, [] { return icu::DateFormat::createTimeInstance(icu::DateFormat::kShort); }), instant);
}

}  // namespace MatchDates

// ---- MatchText ----

MatchText::MatchText(const QString& text, TextStyle style, AppColor tone, QWidget* parent)
    : MatchText(text, Theme::font(style), tone, parent) {}

MatchText::MatchText(const QString& text, const QFont& font, AppColor tone, QWidget* parent)
    : QLabel(text, parent), tone_(tone) {
  setFont(font);
  setTextFormat(Qt::PlainText);
  // Also when only the surroundings change: the parent may take the new appearance after
  // this label has.
  Theme::followAppearance(this, [this] { applyTone(); });
}

void MatchText::setTone(AppColor tone) {
  tone_ = tone;
  applyTone();
}

void MatchText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
      event->type() == QEvent::StyleChange) {
    applyTone();
  }
}

void MatchText::applyTone() {
  // Resolved around the label: its own palette holds the colour set last time, and a
  // faded colour resolved against it would fade again on every palette change. A tone
  // that would not read on the surface behind is drawn in the nearest one of its hue that does.
  const QColor colour = Theme::readableTone(tone_, this, font());
  QPalette current = palette();
  // Only a real change sets the palette, so the change event this causes ends here.
  if (current.color(QPalette::WindowText) == colour && current.color(QPalette::Text) == colour) return;
  current.setColor(QPalette::WindowText, colour);
  current.setColor(QPalette::Text, colour);
  setPalette(current);
}

// ---- MatchSymbol ----

MatchSymbol::MatchSymbol(std::string name, AppColor tone, double side, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), tone_(tone), side_(side) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MatchSymbol::setName(std::string name) {
  if (name_ == name) return;
  name_ = std::move(name);
  update();
}

void MatchSymbol::setTone(AppColor tone) {
  tone_ = tone;
  update();
}

QSize MatchSymbol::sizeHint() const {
  const int side = static_cast<int>(std::ceil(side_));
  return {side, side};
}

void MatchSymbol::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  MatchSymbols::draw(painter, name_, QRectF(rect()), tone_.resolve(this));
}

// ---- MatchChip ----

void MatchChip::paintEvent(QPaintEvent* event) {
  BrandChip::paintEvent(event);
  // The shared chip draws the shared symbols; the others go into the same place.
  if (!symbol() || Theme::hasSymbol(*symbol())) return;
  QPainter painter(this);
  const double side = QFontMetricsF(Theme::font(TextStyle::caption2)).height() * 0.85;
  const QRectF content =
      QRectF(rect()).adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
  MatchSymbols::draw(painter, *symbol(), QRectF(content.left(), content.center().y() - side / 2, side, side),
                     Contrast::readableText(tone().resolve(this), Brand::chip.resolve(this)));
}

// ---- ActivitySpinner ----

ActivitySpinner::ActivitySpinner(double side, QWidget* parent) : QWidget(parent), side_(side), timer_(new QTimer(this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
}

QSize ActivitySpinner::sizeHint() const {
  const int side = static_cast<int>(std::ceil(side_));
  return {side, side};
}

void ActivitySpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_->start();
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect());
  const double side = std::min(box.width(), box.height());
  const QPointF centre = box.center();
  const QColor base = palette().color(QPalette::WindowText);
  for (int i = 0; i < 12; ++i) {
    const double angle = (i * 30.0 - 90.0) * M_PI / 180.0;
    QColor colour = base;
    const int age = (step_ - i + 12) % 12;
    colour.setAlphaF(std::max(0.15, 1.0 - age / 12.0));
    painter.setPen(QPen(colour, std::max(1.0, side / 10), Qt::SolidLine, Qt::RoundCap));
    const QPointF direction(std::cos(angle), std::sin(angle));
    painter.drawLine(centre + direction * side * 0.22, centre + direction * side * 0.45);
  }
}

// ---- MatchPlaceholder ----

MatchPlaceholder::MatchPlaceholder(const QString& title, QWidget* icon, const QString& description, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);
  column->addStretch(1);
  if (icon) {
    icon->setParent(this);
    column->addWidget(icon, 0, Qt::AlignHCenter);
  }
  title_ = new MatchText(title, Theme::font(TextStyle::title3, QFont::DemiBold), SystemColor::primary, this);
  title_->setAlignment(Qt::AlignHCenter);
  title_->setWordWrap(true);
  column->addWidget(title_);
  description_ = new MatchText(description, TextStyle::callout, SystemColor::secondary, this);
  description_->setAlignment(Qt::AlignHCenter);
  description_->setWordWrap(true);
  description_->setVisible(!description.isEmpty());
  column->addWidget(description_);
  actions_ = new QWidget(this);
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 4, 0, 0);
  row->addStretch(1);
  row->addStretch(1);
  actions_->hide();
  column->addWidget(actions_);
  column->addStretch(1);
}

QString MatchPlaceholder::title() const { return title_->text(); }
QString MatchPlaceholder::description() const { return description_->text(); }

void MatchPlaceholder::setTexts(const QString& title, const QString& description) {
  title_->setText(title);
  description_->setText(description);
  description_->setVisible(!description.isEmpty());
}

QPushButton* MatchPlaceholder::addAction(const QString& title, std::function<void()> action) {
  auto* button = new QPushButton(title, actions_);
  auto* row = static_cast<QHBoxLayout*>(actions_->layout());
  row->insertWidget(row->count() - 1, button);
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  actions_->show();
  return button;
}

void MatchPlaceholder::clearActions() {
  for (auto* button : actions_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    button->hide();
    button->deleteLater();
    button->setParent(nullptr);
  }
  actions_->hide();
}

std::vector<QString> MatchPlaceholder::actionTitles() const {
  std::vector<QString> titles;
  for (auto* button : actions_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    titles.push_back(button->text());
  }
  return titles;
}

void makeMatchProminent(QPushButton* button, bool prominent) {
  button->setDefault(prominent);
  button->setAutoDefault(prominent);
  QPalette palette = button->palette();
  if (prominent) {
    Theme::setProminentColours(palette, button);
  } else {
    palette = QPalette();
  }
  button->setPalette(palette);
}

}  // namespace korvani
