/*
 * Builds a form of combo boxes, menus and check boxes over a filter value it reaches only through
 * a getter and a setter. A user's change runs through edit(), which reads the filter, alters one
 * field, writes it back and then calls sync() to refresh the whole form. While sync() sets the
 * controls, syncing_ is raised so that their signals are not taken for user changes and written
 * back. The functions ahead of the widget turn filter values into the texts shown.
 */
#include "Korvani/Views/Matches/MatchFilters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvani/Services/Runs/PortalRunner.h"
#include "Korvani/UI/PlainText.h"
#include "Korvani/UI/Brand.h"
#include "Korvani/UI/Grid.h"
#include "Korvani/UI/Theme.h"

namespace korvani {

// ---- rules ----

namespace MatchFilterRules {

// A place is labelled by the rule that names a portal.
std::string optionLabel(std::string_view raw) { return portalDisplayName(raw); }

// Walks the options, not the selection, so a chosen name that is no longer offered is not counted.
// With options "north" and "west-coast", the selection "west-coast" and "gone" gives "West Coast",
// and "gone" alone gives the all-text.
std::string summary(const std::set<std::string>& selection, const std::vector<std::string>& options,
                    const std::string& all) {
  std::vector<std::string> chosen;
  for (const auto& option : options) {
    if (selection.contains(option)) chosen.push_back(option);
  }
  if (chosen.empty()) return all;
  if (chosen.size() == 1) return optionLabel(chosen.front());
  return std::to_string(chosen.size()) + " Chosen";
}

std::string ageTitle(std::int64_t days) {
  if (days == 0) return "Any Time";
  if (days == 1) return "Today";
  return "Last " + std::to_string(days) + " Days";
}

std::string scoreTitle(std::int64_t minimum) {
  if (minimum == 0) return "Any";
  return std::to_string(minimum) + " and Up";
}

bool showsChooser(const std::vector<std::string>& options) { return options.size() >= 2; }

bool canReset(const MatchFilter& filter) { return !(filter == MatchFilter()); }

}  // namespace MatchFilterRules

// ---- the popover ----

namespace {

// A string_view need not end in a zero byte, so the length is passed along with the pointer.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Selects the item whose data equals `value` without telling anyone.
void select(QComboBox* box, const QVariant& value) {
  // setCurrentIndex still emits currentIndexChanged; it stays without effect only because sync()
  // has raised syncing_ before calling here. When no item matches, the box keeps its old choice,
  // which is why sync() clears the score and found boxes itself.
  const int index = box->findData(value);
  if (index >= 0 && box->currentIndex() != index) box->setCurrentIndex(index);
}

}  // namespace

MatchFilterPopover::MatchFilterPopover(ValueBinding<MatchFilter> filter, std::vector<std::string> places,
                                       std::vector<std::string> portals, QWidget* parent)
    : QFrame(parent), filter_(std::move(filter)), places_(std::move(places)), portals_(std::move(portals)) {
  setObjectName("match-filters");
  setFrameShape(QFrame::StyledPanel);
  // The width constant is that of the content, so both side margins are added: 280 + 2 * 16 = 312
  // pixels.
  setFixedWidth(static_cast<int>(MatchFilterRules::width + 2 * MatchFilterRules::inset));

  auto* column = new QVBoxLayout(this);
  const int inset = static_cast<int>(MatchFilterRules::inset);
  column->setContentsMargins(inset, inset, inset, inset);
  column->setSpacing(12);

  auto* formHost = new QWidget(this);
  form_ = new QFormLayout(formHost);
  form_->setContentsMargins(0, 0, 0, 0);
  form_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  column->addWidget(formHost);

  auto divider = [this] {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setContentsMargins(0, 4, 0, 4);
    return line;
  };

  sort_ = new QComboBox(this);
  for (auto sort : MatchFilter::allSorts) sort_->addItem(q(MatchFilter::title(sort)), static_cast<int>(sort));
  form_->addRow("Sort By", sort_);
  // Connected only after the items are in: the first item added to an empty box becomes current
  // and emits this signal, which would write that sort into the bound filter while the other
  // controls do not exist yet.
  connect(sort_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (syncing_ || index < 0) return;
    const auto sort = static_cast<MatchFilter::Sort>(sort_->itemData(index).toInt());
    edit([sort](MatchFilter& f) { f.sort = sort; });
  });

  order_ = new QComboBox(this);
  // The two texts depend on the sort and are filled in by sync(), which addresses them by index: 0
  // must stay descending (false) and 1 ascending (true).
  order_->addItem(QString(), false);
  order_->addItem(QString(), true);
  form_->addRow("Order", order_);
  connect(order_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (syncing_ || index < 0) return;
    const bool ascending = order_->itemData(index).toBool();
    edit([ascending](MatchFilter& f) { f.isAscending = ascending; });
  });

  form_->addRow(divider());

  score_ = new QComboBox(this);
  for (auto step : MatchFilter::scoreSteps) {
    score_->addItem(q(MatchFilterRules::scoreTitle(step)), QVariant::fromValue<qlonglong>(step));
  }
  form_->addRow("Score", score_);
  connect(score_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The index is -1 when sync() shows no choice for a value without a step; there is no item
    // data to write then.
    if (syncing_ || index < 0) return;
    const auto minimum = score_->itemData(index).toLongLong();
    edit([minimum](MatchFilter& f) { f.minimumScore = minimum; });
  });

  found_ = new QComboBox(this);
  for (auto step : MatchFilter::ageSteps) {
    found_->addItem(q(MatchFilterRules::ageTitle(step)), QVariant::fromValue<qlonglong>(step));
  }
  form_->addRow("Found", found_);
  connect(found_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (syncing_ || index < 0) return;
    const auto days = found_->itemData(index).toLongLong();
    edit([days](MatchFilter& f) { f.foundWithinDays = days; });
  });

  // With too few names the row is left out and the pointer stays null, so sync() tests both
  // choosers before using them.
  if (MatchFilterRules::showsChooser(places_)) {
    place_ = chooser("Place", places_, &MatchFilter::places, MatchFilterRules::everyPlace);
  }
  if (MatchFilterRules::showsChooser(portals_)) {
    portal_ = chooser("Portal", portals_, &MatchFilter::portals, MatchFilterRules::everyPortal);
  }

  form_->addRow(divider());

  auto toggle = [this](const QString& label, bool MatchFilter::*field) {
    auto* box = new QCheckBox(this);
    form_->addRow(label, box);
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
      if (syncing_) return;
      edit([field, on](MatchFilter& f) { f.*field = on; });
    });
    return box;
  };
  gates_ = toggle("Gate Failures", &MatchFilter::showsGateFailures);
  gates_->setToolTip(MatchFilterRules::gateHelp);
  closed_ = toggle("Closed Postings", &MatchFilter::showsClosed);
  unreachable_ = toggle("Unreachable Postings", &MatchFilter::showsUnreachable);

  column->addWidget(divider());

  reset_ = new QPushButton("Reset Filters", this);
  reset_->setFlat(true);
  reset_->setCursor(Qt::PointingHandCursor);
  column->addWidget(reset_, 0, Qt::AlignLeft);
  connect(reset_, &QPushButton::clicked, this, [this] {
    // Replaces the whole filter, so the sort and its order go back to their defaults along with
    // the narrowing fields.
    if (filter_.set) filter_.set(MatchFilter());
    sync();
  });

  gridArea(this, "match-filters", MatchFilterRules::inset);
  // Must come last, since sync() uses all the controls and tests only the two choosers for null.
  sync();
}

QToolButton* MatchFilterPopover::chooser(const QString& title, const std::vector<std::string>& options,
                                         std::set<std::string> MatchFilter::*field, const std::string& all) {
  auto* button = new QToolButton(this);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // The button's visible text is the current choice, set by sync(), so the title is given
  // separately for screen readers.
  button->setAccessibleName(title);
  auto* menu = new QMenu(button);
  button->setMenu(menu);
  form_->addRow(title, button);

  // The menu is made afresh each time it opens, from the filter as it is then.
  connect(menu, &QMenu::aboutToShow, this, [this, menu, options, field, all] {
    menu->clear();
    const auto current = filter_.get ? filter_.get() : MatchFilter();
    QAction* every = menu->addAction(q(all));
    connect(every, &QAction::triggered, this, [this, field] {
      // An empty set stands for no restriction; summary() then shows the all-text.
      edit([field](MatchFilter& f) { (f.*field).clear(); });
    });
    menu->addSeparator();
    for (const auto& option : options) {
      QAction* item = menu->addAction(PlainText::title(q(MatchFilterRules::optionLabel(option))));
      item->setCheckable(true);
      item->setChecked((current.*field).contains(option));
      // Connected after setChecked, so ticking the names already chosen does not count as a click
      // and write the filter.
      connect(item, &QAction::toggled, this, [this, field, option](bool on) {
        edit([field, option, on](MatchFilter& f) {
          if (on) (f.*field).insert(option);
          else (f.*field).erase(option);
        });
      });
    }
  });
  return button;
}

// Works on a fresh copy of the bound filter, so fields changed elsewhere since the last sync() are
// kept. Does nothing unless both getter and setter are present.
void MatchFilterPopover::edit(const std::function<void(MatchFilter&)>& change) {
  if (syncing_ || !filter_.get || !filter_.set) return;
  MatchFilter value = filter_.get();
  change(value);
  filter_.set(std::move(value));
  sync();
}

void MatchFilterPopover::sync() {
  if (!filter_.get) return;
  const MatchFilter filter = filter_.get();
  syncing_ = true;
  select(sort_, static_cast<int>(filter.sort));
  // The order titles belong to the sort, so they are renewed on each sync, including the one that
  // follows a change of sort.
  order_->setItemText(0, q(MatchFilter::descendingTitle(filter.sort)));
  order_->setItemText(1, q(MatchFilter::ascendingTitle(filter.sort)));
  select(order_, filter.isAscending);
  select(score_, QVariant::fromValue<qlonglong>(filter.minimumScore));
  select(found_, QVariant::fromValue<qlonglong>(filter.foundWithinDays));
  // A value no step offers (a hand-edited setting) shows no choice rather than a wrong one.
  if (score_->findData(QVariant::fromValue<qlonglong>(filter.minimumScore)) < 0) score_->setCurrentIndex(-1);
  if (found_->findData(QVariant::fromValue<qlonglong>(filter.foundWithinDays)) < 0) found_->setCurrentIndex(-1);
  if (place_) place_->setText(PlainText::title(q(MatchFilterRules::summary(filter.places, places_, MatchFilterRules::everyPlace))));
  if (portal_) {
    portal_->setText(PlainText::title(q(MatchFilterRules::summary(filter.portals, portals_, MatchFilterRules::everyPortal))));
  }
  gates_->setChecked(filter.showsGateFailures);
  closed_->setChecked(filter.showsClosed);
  unreachable_->setChecked(filter.showsUnreachable);

  const bool canReset = MatchFilterRules::canReset(filter);
  reset_->setEnabled(canReset);
  QPalette palette = reset_->palette();
  const QColor text = (canReset ? Palette::accentText : Brand::muted).resolve(reset_);
  // The colour already reflects whether reset is possible, so all three groups get the same one;
  // otherwise a disabled button would draw with the palette's own disabled colour.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::ButtonText, text);
  }
  reset_->setPalette(palette);
  syncing_ = false;
}

// Divider rows span the form and have no label item, so they are skipped. With both choosers
// present this gives nine labels, with neither seven.
std::vector<QString> MatchFilterPopover::rowLabels() const {
  std::vector<QString> labels;
  for (int row = 0; row < form_->rowCount(); ++row) {
    if (auto* item = form_->itemAt(row, QFormLayout::LabelRole)) {
      if (auto* label = qobject_cast<QLabel*>(item->widget())) labels.push_back(label->text());
    }
  }
  return labels;
}

void MatchFilterPopover::popUp(QWidget* anchor, std::function<void()> closed) {
  onClosed_ = std::move(closed);
  setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  adjustSize();
  if (anchor) {
    // Centres the popover under the anchor with a gap of 4 pixels, which needs the final width,
    // hence adjustSize() first. For an anchor 100 wide and a popover 312 wide, x starts at 50 -
    // 156 = -106 relative to the anchor.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height() + 4));
    if (QScreen* screen = anchor->screen()) {
      const QRect area = screen->availableGeometry();
      // The inner max keeps the upper bound from falling below the lower one, which std::clamp
      // requires; on a screen narrower than the popover the left edge wins. For an area from 0 to
      // 1919 and a width of 312, x stays within 0 and 1607.
      at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    }
    move(at);
  }
  sync();
  show();
}

void MatchFilterPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // The callback is taken out of the member before it runs, so a later hide finds nothing to call,
  // and a callback stored by a new popUp() during the call is not overwritten.
  if (auto closed = std::exchange(onClosed_, nullptr)) closed();
}

}  // namespace korvani
