/*
 * Builds the widgets that the profile editor is put together from: titled sections, column
 * captions, clickable cards with a remove button that fades in on hover, a level picker and a text
 * field that grows with its text. They report what the user does through callbacks or a signal and
 * store nothing in a profile. Cards take clicks through their click-target base, and both hover
 * events lead to one setter that runs the fade. Cards resolve their colours while painting, so a
 * new palette needs no more than a repaint.
 */
#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Korvani/Views/Profile/ProfileEditor.h"
#include "Korvani/Views/Profile/ProfileSymbols.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"

namespace korvani::ProfileEditorBlocks {

using profileui::StyledText;
using profileui::SymbolButton;

// ---- ClickTarget ----

ClickTarget::ClickTarget(std::function<void()> action, QWidget* parent) : QWidget(parent), action_(std::move(action)) {
  setCursor(Qt::IBeamCursor);
}

// A left press is accepted and handed to click() at once, without waiting for the release. Any
// other button goes to QWidget, whose handler ignores the event so that it travels on to the
// parent widget.
void ClickTarget::mousePressEvent(QMouseEvent* event) {
  // Clicks that a field or button inside takes never arrive here.
  if (event->button() == Qt::LeftButton) {
    event->accept();
    click();
    return;
  }
  QWidget::mousePressEvent(event);
}

// ---- EntrySection ----

EntrySection::EntrySection(const QString& title, std::optional<QString> note, std::optional<QString> addTitle,
                           std::function<void()> onAdd, QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* header = new QHBoxLayout;
  title_ = new StyledText(title, TextStyle::headline, SystemColor::primary, this);
  header->addWidget(title_);
  header->addStretch(1);
  // The add button appears only when there is both a title to show and something to call. If
  // either is missing, the header holds just the title.
  if (addTitle && onAdd) {
    addButton_ = new SymbolButton(*addTitle, "plus", SymbolButton::Look::plain, this);
    addButton_->setFont(Theme::font(TextStyle::callout));
    addButton_->setTone(Palette::accentText);
    connect(addButton_, &QPushButton::clicked, this, [onAdd] { onAdd(); });
    header->addWidget(addButton_);
  }
  layout->addLayout(header);
  // The section takes over the content widget, which must not be null, and deletes it along with
  // itself.
  content_->setParent(this);
  layout->addWidget(content_);
  if (note) {
    auto* label = new StyledText(*note, TextStyle::caption, SystemColor::secondary, this);
    label->setWraps(true);
    note_ = label;
    layout->addWidget(note_);
  }
}

QString EntrySection::title() const { return title_->text(); }

// ---- ColumnHeader ----

ColumnHeader::ColumnHeader(std::vector<HeaderColumn> columns, QWidget* parent) : QWidget(parent), columns_(std::move(columns)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 0, 12, 0);
  layout->setSpacing(12);
  // A column with a width gets exactly that; the others share what is left through their stretch
  // of 1. In a header 424 wide with one column of 100 and two without a width, the margins take 24
  // and the gaps 24, which leaves 138 for each of the two.
  for (const auto& column : columns_) {
    auto* caption = new StyledText(column.title, TextStyle::caption, SystemColor::secondary, this);
    if (column.width) {
      caption->setFixedWidth(*column.width);
      layout->addWidget(caption);
    } else {
      caption->setMinimumWidth(0);
      caption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      layout->addWidget(caption, 1);
    }
  }
}

// ---- card look ----

void paintCardChrome(QWidget* widget) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(widget->rect());
  QPainterPath shape;
  shape.addRoundedRect(box, 10, 10);
  painter.fillPath(shape, Brand::card.resolve(widget));
  painter.setPen(QPen(Brand::line.resolve(widget), 1));
  painter.setBrush(Qt::NoBrush);
  // A stroke is centred on its path, so the outline moves in by half of its pen and its radius
  // drops from 10 to 9.5. On a card 200 wide the path runs from 0.5 to 199.5 and the line just
  // reaches the edges; unmoved, its outer half would be clipped.
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
}

// ---- EntryCard ----

namespace {

// The remove button's backdrop: the card colour fading in from the leading edge, so text
// running under the button fades out behind it.
class RemoveBackdrop : public QWidget {
 public:
  explicit RemoveBackdrop(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), 0));
    // The card colour again, but with no opacity, so only the opacity changes across the first
    // half of the gradient. From the middle on the backdrop is solid.
    QColor clear = Brand::card.resolve(this);
    clear.setAlphaF(0);
    gradient.setColorAt(0, clear);
    gradient.setColorAt(0.5, Brand::card.resolve(this));
    gradient.setColorAt(1, Brand::card.resolve(this));
    // Stay inside the card's rounded border on the trailing side.
    QPainterPath shape;
    // The left edge is pushed out by 20, further than the corner radius of 9, so the clip below
    // cuts the leading corners off and only the trailing ones look rounded.
    shape.addRoundedRect(QRectF(rect()).adjusted(-20, 1, -1, -1), 9, 9);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    painter.fillPath(shape, gradient);
  }
};

}  // namespace

// The remove button and its backdrop stay out of the cell layout and lie over its trailing end, so
// showing them does not move the cells. They start hidden at opacity 0, where the first fade
// begins.
EntryCard::EntryCard(int padding, std::function<void()> onTap, std::function<void()> onRemove, QWidget* parent)
    : ClickTarget(std::move(onTap), parent), padding_(padding) {
  cells_ = new QHBoxLayout(this);
  cells_->setContentsMargins(padding, 0, padding, 0);
  cells_->setSpacing(12);
  cells_->setAlignment(Qt::AlignVCenter);

  remove_ = new RemoveBackdrop(this);
  auto* removeLayout = new QHBoxLayout(remove_);
  removeLayout->setContentsMargins(20, 0, padding, 0);
  auto* button = new SymbolButton("Remove", "xmark", SymbolButton::Look::plain, remove_);
  button->setIconOnly(true);
  button->setTone(SystemColor::secondary);
  button->setIconSize(QSize(12, 12));
  button->setToolTip("Remove");
  // A child without a cursor of its own shows its parent's, which here is the text cursor set by
  // ClickTarget.
  button->setCursor(Qt::ArrowCursor);
  connect(button, &QPushButton::clicked, this, [onRemove] { onRemove(); });
  removeLayout->addWidget(button);
  removeButton_ = button;
  fade_ = new QGraphicsOpacityEffect(remove_);
  fade_->setOpacity(0);
  remove_->setGraphicsEffect(fade_);
  remove_->hide();
  setAttribute(Qt::WA_Hover);
}

QAbstractButton* EntryCard::removeButton() const { return removeButton_; }

// Asks whether the button would show if the card did, so the answer also holds for a card that is
// not on screen. It stays true while the button fades out, until the end of the animation hides
// it.
bool EntryCard::showsRemoveButton() const { return remove_->isVisibleTo(this); }

void EntryCard::setHovered(bool hovered) {
  if (isHovered_ == hovered) return;
  isHovered_ = hovered;
  auto* animation = new QPropertyAnimation(fade_, "opacity", this);
  animation->setDuration(150);
  // Starts from the present opacity: a card left when the button has reached 0.6 fades from 0.6
  // and not from 1.
  animation->setStartValue(fade_->opacity());
  animation->setEndValue(hovered ? 1.0 : 0.0);
  if (hovered) {
    // Placed before it is shown, then raised, because cells added after remove_ would otherwise
    // lie above it.
    placeRemove();
    remove_->show();
    remove_->raise();
  } else {
    QPointer<QWidget> target(remove_);
    QPointer<EntryCard> self(this);
    // Hiding waits for the end of the fade, and the state is read again then: if the pointer came
    // back within the 150 ms, the button must stay.
    connect(animation, &QPropertyAnimation::finished, remove_, [target, self] {
      if (target && self && !self->isHovered()) target->hide();
    });
  }
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Pins the backdrop to the trailing edge over the full height. With a width hint of 52 in a card
// 300 wide it starts at 248.
void EntryCard::placeRemove() {
  const int width = remove_->sizeHint().width();
  remove_->setGeometry(this->width() - width, 0, width, height());
}

void EntryCard::paintEvent(QPaintEvent*) { paintCardChrome(this); }

void EntryCard::resizeEvent(QResizeEvent* event) {
  ClickTarget::resizeEvent(event);
  placeRemove();
}

void EntryCard::enterEvent(QEnterEvent* event) {
  ClickTarget::enterEvent(event);
  setHovered(true);
}

void EntryCard::leaveEvent(QEvent* event) {
  ClickTarget::leaveEvent(event);
  setHovered(false);
}

void EntryCard::changeEvent(QEvent* event) {
  ClickTarget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) update();
}

// ---- LevelMenu ----

LevelMenu::LevelMenu(std::function<void(const std::string&)> choose, QWidget* parent)
    : QToolButton(parent), choose_(std::move(choose)) {
  Theme::keepIcon(this, [](const QColor& c) { return ProfileSymbols::icon("chevron.up.chevron.down", c, 12); },
                  SystemColor::secondary);
  setIconSize(QSize(12, 12));
  setAutoRaise(true);
  setPopupMode(QToolButton::InstantPopup);
  setToolTip("Pick a level");
  setAccessibleName("Pick a level");
  // The chevrons are the indicator; the style's own arrow is not shown.
  setStyleSheet("QToolButton::menu-indicator { image: none; width: 0px; }");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::ArrowCursor);
  auto* menu = new QMenu(this);
  for (std::size_t i = 0; i < ProfileEntry::languageLevels.size(); ++i) {
    QAction* action = menu->addAction(QString::fromUtf8(ProfileEntry::languageLevels[i].data(),
                                                        static_cast<int>(ProfileEntry::languageLevels[i].size())));
    connect(action, &QAction::triggered, this, [this, i] { pick(i); });
  }
  setMenu(menu);
}

// Works from the index, so the callback gets the level as ProfileEntry spells it and not a text
// read back from the menu. An index past the end or an empty callback does nothing.
void LevelMenu::pick(std::size_t index) {
  if (index >= ProfileEntry::languageLevels.size() || !choose_) return;
  choose_(std::string(ProfileEntry::languageLevels[index]));
}

// ---- EmptyHint ----

QWidget* emptyHint(const QString& text, QWidget* parent) {
  return new StyledText(text, TextStyle::callout, SystemColor::secondary, parent);
}

// ---- GrowingTextField ----

GrowingTextField::GrowingTextField(const QString& placeholder, QWidget* parent) : QPlainTextEdit(parent) {
  setPlaceholderText(placeholder);
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Runs for typed and for set text alike. The height follows both, but textEdited is held back
  // while setText() has settingText_ raised; otherwise loading a value would look like an edit by
  // the user.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    fitHeight();
    if (!settingText_) emit textEdited(toPlainText());
  });
  fitHeight();
}

void GrowingTextField::setText(const QString& text) {
  // Equal text must change nothing: setPlainText() resets the cursor and the undo history, which
  // would disturb typing if an edit were passed straight back to the field.
  if (text == toPlainText()) return;
  settingText_ = true;
  setPlainText(text);
  settingText_ = false;
  fitHeight();
}

QSize GrowingTextField::sizeHint() const {
  return {QPlainTextEdit::sizeHint().width(), height()};
}

QSize GrowingTextField::minimumSizeHint() const { return {40, height()}; }

// Return and Enter add no line break here, and the ignored event goes on to the parent. Breaks can
// still arrive through setText(), so fitHeight() counts paragraphs.
void GrowingTextField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->ignore();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void GrowingTextField::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  fitHeight();
}

// A paragraph 250 wide with 100 available counts as 3 lines and an empty one as 1; at a line
// spacing of 16 the two give 4 * 16 + 4 = 68. Fixing the height causes a resize that leads back
// here, and the comparison at the end stops that round once the height has settled.
void GrowingTextField::fitHeight() {
  // A plain text document counts lines, not pixels: measure the wrapped lines.
  const QFontMetricsF metrics(font());
  // The floor of 20 keeps the division below away from a zero or negative width while the field
  // has not been laid out.
  const double available = std::max(20, viewport()->width() - 2);
  int lines = 0;
  const QStringList paragraphs = toPlainText().split('\n');
  for (const QString& paragraph : paragraphs) {
    const double width = metrics.horizontalAdvance(paragraph);
    lines += std::max(1, static_cast<int>(std::ceil(width / available)));
  }
  const int height = static_cast<int>(std::ceil(lines * metrics.lineSpacing())) + 4;
  if (this->height() != height || minimumHeight() != height) setFixedHeight(height);
}

}  // namespace korvani::ProfileEditorBlocks
