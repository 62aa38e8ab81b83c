/*
 * Draws the small widgets the match views are built from and hands symbol drawing on to Theme. The
 * symbol and spinner widgets keep only what the next paint needs, so a change stores a value and
 * calls update(), and colours are looked up while painting. The spinner's timer advances a step
 * that its paint turns into a fading ring. The placeholder builds its column once; later calls
 * change the texts or the row of buttons, whose child widgets are the only record of which actions
 * exist.
 */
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

#include "Korvani/Concurrency/Async.h"
#include "Korvani/UI/Contrast.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

// ---- the views' main executor ----

MainExecutor& viewExecutor() { return mainExecutor(); }

// ---- symbols ----

namespace MatchSymbols {

// The shared symbol set draws every name these views use.
bool has(std::string_view name) { return Theme::hasSymbol(name); }

void draw(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& colour) {
  Theme::drawSymbol(painter, name, rect, colour);
}

QIcon icon(std::string_view name, const QColor& colour, int size) { return Theme::symbolIcon(name, colour, size); }

}  // namespace MatchSymbols

// ---- MatchSymbol ----

MatchSymbol::MatchSymbol(std::string name, AppColor tone, double side, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), tone_(tone), side_(side) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Clicks on the symbol go to the widget beneath it, so a symbol laid over a row or button does
  // not swallow them.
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
  // Rounded up so a fractional side is not cut off: 12.5 asks for 13 by 13. With the fixed size
  // policy, a layout gives exactly this.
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
    // Twelve steps of 80 ms make one turn in 960 ms.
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
  // The timer runs only between show and hide, so a hidden spinner wakes nothing; the step is kept
  // and the turn resumes where it stopped.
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
    // Spokes stand 30 degrees apart, starting at the top: spoke 0 is at -90 degrees, and spoke 3
    // at 0 points right, since y grows downwards.
    const double angle = (i * 30.0 - 90.0) * M_PI / 180.0;
    QColor colour = base;
    // How many steps ago the spoke was the leading one; adding 12 keeps the remainder from going
    // negative. At step 2, spoke 2 has age 0 and is opaque, spoke 0 has age 2 and alpha 0.83, and
    // spoke 3 has age 11, where the floor of 0.15 applies.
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
    // The placeholder takes ownership of the icon.
    icon->setParent(this);
    column->addWidget(icon, 0, Qt::AlignHCenter);
  }
  title_ = new ToneLabel(title, Theme::font(TextStyle::title3, QFont::DemiBold), SystemColor::primary, this);
  title_->setAlignment(Qt::AlignHCenter);
  title_->setWordWrap(true);
  column->addWidget(title_);
  description_ = new ToneLabel(description, TextStyle::callout, SystemColor::secondary, this);
  description_->setAlignment(Qt::AlignHCenter);
  description_->setWordWrap(true);
  // A hidden label takes no room in the column, so an empty description leaves no gap.
  description_->setVisible(!description.isEmpty());
  column->addWidget(description_);
  actions_ = new QWidget(this);
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 4, 0, 0);
  // Two equal stretches centre the buttons that addAction() puts between them.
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
  // Before the closing stretch, so buttons keep the order they were added in: the first goes to
  // index 1, the second to 2.
  row->insertWidget(row->count() - 1, button);
  // The button owns the callback through this connection, which ends with it. An empty callback
  // makes a click do nothing.
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  actions_->show();
  return button;
}

void MatchPlaceholder::clearActions() {
  for (auto* button : actions_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    button->hide();
    // Deletion waits for the event loop, because the call may come from this button's own click.
    // Losing its parent takes the button out of the row and out of actionTitles() at once.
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
  // Without auto-default, a plain button in a dialog does not become the default by gaining focus.
  button->setAutoDefault(prominent);
  QPalette palette = button->palette();
  if (prominent) {
    Theme::setProminentColours(palette, button);
  } else {
    // A default-constructed palette drops the button's own colours, so it inherits them again.
    palette = QPalette();
  }
  button->setPalette(palette);
}

}  // namespace korvani
