/*
 * Builds the settings pages and placeholders from small widgets that callers fill through the
 * pointers handed back. Rows, sections and buttons go into Qt layouts, which make them children of
 * the widget around them, so they are destroyed with it. Text colours itself through ToneLabel,
 * but a symbol is a pixmap with its colour drawn in, so it has to be drawn again when the tone or
 * the appearance changes. An unknown symbol name gives a null icon, which each user of symbolIcon
 * here checks before drawing.
 */
#include "Korvani/Views/Common/SettingsViewParts.h"

#include "Korvani/Views/Common/DateTexts.h"


#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvani {

// ---- symbols ----

QIcon symbolIcon(const std::string& name, const QColor& colour, int size) {
  // No icon rather than a blank one, so a label shows no gap for a name the app cannot draw.
  if (!Theme::hasSymbol(name)) return {};
  return Theme::symbolIcon(name, colour, size);
}

SymbolLabel::SymbolLabel(const QString& text, std::string symbol, TextStyle style, AppColor tone, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), tone_(tone) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  icon_ = new QLabel(this);
  text_ = new ToneLabel(text, style, tone, this);
  layout->addWidget(icon_, 0, Qt::AlignTop);
  layout->addWidget(text_, 1);
  // Comes last, since it needs icon_ as well as the font of text_.
  applyIcon();
}

void SymbolLabel::setText(const QString& text) { text_->setText(text); }

// The height of a wrapped text depends on its width, so height-for-width is switched together with
// wrapping. The Preferred policy lets the layout make the text narrower than its one-line width.
void SymbolLabel::setWraps(bool wraps) {
  text_->setWordWrap(wraps);
  QSizePolicy policy = text_->sizePolicy();
  if (wraps) policy.setHorizontalPolicy(QSizePolicy::Preferred);
  policy.setHeightForWidth(wraps);
  text_->setSizePolicy(policy);
}

void SymbolLabel::setSymbol(std::string symbol) {
  symbol_ = std::move(symbol);
  applyIcon();
}

void SymbolLabel::setTone(AppColor tone) {
  tone_ = tone;
  text_->setTone(tone);
  applyIcon();
}

void SymbolLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyIcon();
}

// The symbol is a square as high as one line of the text, so it grows with the text style. Without
// an icon the label is hidden, not just emptied, so that the layout gives it no room and no
// spacing.
void SymbolLabel::applyIcon() {
  const int side = QFontMetrics(text_->font()).height();
  const QIcon icon = symbolIcon(symbol_, tone_.resolve(this), side);
  icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(side, side));
  icon_->setVisible(!icon.isNull());
}

// ---- form ----

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (!header.isEmpty()) {
    auto* title = new ToneLabel(header, TextStyle::headline, SystemColor::secondary, this);
    title->setObjectName("section-header");
    layout->addWidget(title);
  }
  auto* card = new BrandCard(12, this);
  rows_ = card->contentLayout();
  rows_->setSpacing(10);
  layout->addWidget(card);
  footer_ = new ToneLabel(QString(), TextStyle::caption, SystemColor::secondary, this);
  footer_->setObjectName("section-footer");
  footer_->setWordWrap(true);
  // Hidden until setFooter gives it a text, so an empty caption takes no space below the card.
  footer_->hide();
  layout->addWidget(footer_);
}

QWidget* FormSection::addRow(QWidget* row) {
  rows_->addWidget(row);
  return row;
}

// The row starts without a parent and gets one when it is added to the card's layout. The whole
// row is returned, not `value`, so that a caller can hide the label and the value together.
QWidget* FormSection::addLabeledRow(const QString& label, QWidget* value) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new ToneLabel(label, TextStyle::body, SystemColor::primary, row);
  layout->addWidget(title);
  layout->addStretch(1);
  layout->addWidget(value);
  rows_->addWidget(row);
  return row;
}

void FormSection::setFooter(const QString& text) {
  footer_->setText(text);
  footer_->setVisible(!text.isEmpty());
}

QString FormSection::footer() const { return footer_->text(); }

FormPage::FormPage(QWidget* parent) : QWidget(parent) {
  sections_ = new QVBoxLayout(this);
  sections_->setContentsMargins(20, 20, 20, 20);
  sections_->setSpacing(18);
}

FormSection* FormPage::addSection(const QString& header) {
  auto* section = new FormSection(header, this);
  sections_->addWidget(section);
  return section;
}

// ---- placeholder ----

ContentUnavailable::ContentUnavailable(const QString& title, std::string symbol, const QString& description,
                                       QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  auto* icon = new QLabel(this);
  // The symbol is captured by value because the function can run again after the constructor has
  // returned. The colour is resolved on each run, so the picture follows light and dark.
  Theme::followAppearance(icon, [icon, symbol] {
    const QIcon image = symbolIcon(symbol, Theme::resolveAround(SystemColor::secondary, icon), 40);
    if (!image.isNull()) icon->setPixmap(image.pixmap(40, 40));
  });
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  title_ = new ToneLabel(title, TextStyle::title2, SystemColor::primary, this);
  title_->setObjectName("unavailable-title");
  title_->setAlignment(Qt::AlignCenter);
  layout->addWidget(title_);
  if (!description.isEmpty()) {
    auto* text = new ToneLabel(description, TextStyle::callout, SystemColor::secondary, this);
    text->setObjectName("unavailable-description");
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
  }
  actions_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(actions_);
  buttons->setContentsMargins(0, 8, 0, 0);
  // The two stretches centre the buttons that addAction puts between them.
  buttons->addStretch(1);
  buttons->addStretch(1);
  layout->addWidget(actions_);
  layout->addStretch(1);
}

QPushButton* ContentUnavailable::addAction(const QString& title, bool prominent) {
  auto* button = new QPushButton(title, actions_);
  if (prominent) makeProminent(button);
  auto* buttons = static_cast<QHBoxLayout*>(actions_->layout());
  // Inserts before the closing stretch, which keeps the buttons in the order they were added: the
  // first goes in at index 1 of 2 items, the second at index 2 of 3.
  buttons->insertWidget(buttons->count() - 1, button);
  return button;
}

// Deletes the buttons at once, so pointers from addAction are no longer valid afterwards. Each
// button leaves the layout as it is destroyed, while the two stretches stay, so addAction can be
// used again.
void ContentUnavailable::clearActions() {
  for (QPushButton* button : actions_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    delete button;
  }
}

QString ContentUnavailable::title() const { return title_->text(); }

// Changes a copy of the button's own palette, so the roles Theme does not set stay as they were.
// Prominence is a matter of looks only: the button is not made the dialog's default.
void makeProminent(QPushButton* button) {
  QPalette palette = button->palette();
  Theme::setProminentColours(palette, button);
  button->setPalette(palette);
  button->setDefault(false);
}

// The app's one date formatter: the locale's abbreviated date and short time styles.
std::string abbreviatedDateTime(Instant instant) { return DateTexts::abbreviatedDateTime(instant); }

}  // namespace korvani
