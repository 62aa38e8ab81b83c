/*
 * Puts saved searches into words and shows them as a list of rows that can be selected and
 * deleted. The rules at the top hold no state and build the texts from the values they are given.
 * The list fetches the searches from the model's main context into `queries_`, builds a row for
 * each, and switches a stack between the rows, an empty state and a read-failure state. A click on
 * a row changes the model's selection, and the model's signal comes back to update the highlight.
 * Saves that touch searches or profiles lead to a fresh fetch.
 */
#include "Korvani/Views/Searches/SearchesView.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Korvani/Services/Runs/SearchPortals.h"
#include "Korvani/Views/Common/EditableBinding.h"
#include "Korvani/Views/Common/RefusalNote.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/UI/ElidedText.h"
#include "Korvani/UI/Selection.h"
#include "KorvaniKit/Foundation/Sentences.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

// ---- rules ----

namespace {

// Tests single code points, so a CR LF pair counts as two breaks; the empty piece between them is
// dropped by `normalizedTerms`. No character passes both this test and `isHorizontalSpace`.
bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Tab and the Unicode space separators (category Zs).
bool isHorizontalSpace(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

// Only an empty title is replaced; one made of spaces is shown as it stands.
std::string SearchRules::displayTitle(const std::string& title) { return title.empty() ? untitled : title; }

// Works on UTF-32 so that one index is one code point and a cut cannot fall inside a multi-byte
// character. Spaces within a term and repeated terms are kept. For example, "  line cook \r\n\n
// chef" gives "line cook" and "chef".
std::vector<std::string> SearchRules::normalizedTerms(std::string_view text) {
  std::vector<std::string> terms;
  const std::u32string all = unicode::toUTF32(text);
  std::size_t start = 0;
  // Trims the piece from `start` up to `end` and adds it if something is left. It reads `start` by
  // reference, so the loop must move `start` after the call, not before.
  auto take = [&](std::size_t end) {
    std::size_t first = start;
    std::size_t last = end;
    while (first < last && isHorizontalSpace(all[first])) ++first;
    while (last > first && isHorizontalSpace(all[last - 1])) --last;
    if (last > first) terms.push_back(unicode::fromUTF32(std::u32string_view(all).substr(first, last - first)));
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!isLineBreak(all[i])) continue;
    take(i);
    start = i + 1;
  }
  // The last line has no break after it and is taken here. Text that ends in a break, or is empty,
  // gives an empty piece here, which adds nothing.
  take(all.size());
  return terms;
}

// Puts a line break between terms and none after the last, so {"cook", "chef"} becomes
// "cook\nchef". Terms that came from `normalizedTerms` split back into the same list.
std::string SearchRules::termText(const std::vector<std::string>& terms) {
  std::string text;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) text += '\n';
    text += terms[i];
  }
  return text;
}

std::string SearchRules::radiusText(const SearchPlace& place) {
  // A place without coordinates (typed, or written by an assistant) is searched by its name:
  // there is no spot to measure from, whatever radius it was given.
  if (!place.latitude || !place.longitude) return "by name, no radius";
  // Zero and negative values also read as no radius. The coordinates are tested first, so a place
  // without them reads "by name, no radius" even with a radius of 40.
  if (place.radiusKm < 1) return "no radius";
  return std::to_string(place.radiusKm) + " km";
}

std::string SearchRules::placeHelp(const SearchPlace& place) { return "Change " + place.name + " or its radius"; }

std::string SearchRules::locationsFooter(bool hasPlaces) {
  return hasPlaces ? "Every title is searched in every location. A portal that cannot filter by distance gets the "
                     "city, and the radius is applied when the posting is scored."
                   : "A search with no location searches everywhere: each title once, in any location and with "
                     "no radius. Add a city and choose how far from it to look.";
}

std::string SearchRules::ageLabel(std::int64_t days) {
  return "Reach back " + std::to_string(days) + " days the first time";
}

std::string SearchRules::limitLabel(std::int64_t results) {
  return "At most " + std::to_string(results) + " results per portal";
}

// Being switched off comes before a missing install: a portal that is both reads "off".
std::string SearchRules::portalState(const Portal& portal) {
  if (!portal.isEnabled) return "off";
  if (portal.needsInstall) return "needs install";
  return "ready";
}

// Without named portals the general note is returned. Otherwise the sentence lists what
// `searchedBy` returns, not what was named, so a named portal it leaves out is not mentioned as
// long as another remains.
std::string SearchRules::portalsLine(const std::vector<std::string>& named, const std::vector<std::string>& installed) {
  if (named.empty()) return portalsNote;
  const auto searched = SearchPortals::searchedBy(named, installed);
  // Only an assistant gives a search portals of its own (the form has no control for them).
  if (searched.empty()) {
    return "An assistant gave this search portals that are not installed (" + SearchPortals::quoted(named) +
           "), so no run searches it. Ask it to give the search an installed portal, or none so that every ready "
           "portal runs it.";
  }
  std::vector<std::string> names;
  for (const auto& folder : searched) names.push_back(portalDisplayName(folder));
  return "An assistant gave this search portals of its own: it runs only on " + sentences::listed(names) + ".";
}

std::string SearchRules::runStatus(const SearchRunEntry& entry) {
  return entry.finishedAt ? entry.stat.summary() : "running";
}

// ---- SearchRow ----

SearchRow::SearchRow(std::shared_ptr<SearchQuery> search, std::function<void()> select, std::function<void()> remove,
                     QWidget* parent)
    : QWidget(parent), search_(std::move(search)), select_(std::move(select)), remove_(std::move(remove)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  background_ = new SelectableRow(Palette::selectionBackground, this);
  outer->addWidget(background_);
  auto* layout = new QVBoxLayout(background_);
  layout->setContentsMargins(RowSelection::horizontalInset + 8, 4 + 4, RowSelection::horizontalInset + 8, 4 + 4);
  layout->setSpacing(4);
  auto* first = new QHBoxLayout;
  // Title, subtitle and the "off" mark are read from the search once, here. The row does not watch
  // the search, so a later change shows when `SearchesList::refresh` builds a new row.
  title_ = new ToneLabel(QString::fromStdString(SearchRules::displayTitle(search_->title())), TextStyle::body,
                         SystemColor::primary, background_);
  title_->setFont(Theme::font(TextStyle::body, QFont::Medium));
  // A long title ends in an ellipsis rather than widening the list.
  ElidedText::apply(title_, title_->text());
  first->addWidget(title_, 1);
  off_ = new ToneLabel("off", TextStyle::caption2, SystemColor::secondary, background_);
  off_->setVisible(!search_->isEnabled());
  first->addWidget(off_);
  layout->addLayout(first);
  subtitle_ = new ToneLabel(QString(), TextStyle::caption, SystemColor::secondary, background_);
  // Two lines at most, the second ending in an ellipsis where the subtitle goes on.
  ElidedText::apply(subtitle_, QString::fromStdString(search_->subtitle()), 2);
  layout->addWidget(subtitle_);
}

// Asks `ElidedText` rather than the label, since what the label shows may be cut short.
QString SearchRow::title() const { return ElidedText::fullText(title_); }
QString SearchRow::subtitle() const { return ElidedText::fullText(subtitle_); }
// `isHidden` reports the label's own state. `isVisible` would also be false while the row or a
// parent is not shown.
bool SearchRow::showsOff() const { return !off_->isHidden(); }
void SearchRow::setSelected(bool selected) { background_->setSelected(selected); }
bool SearchRow::isSelected() const { return background_->isSelected(); }

// The base class is called on this row after `select_`, so the row has to outlive the callback
// even if that rebuilds the list; `refresh` allows for this with `deleteLater`.
void SearchRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) select_();
  QWidget::mousePressEvent(event);
}

// `exec` waits for the menu to close and returns null if it was dismissed, which matches no
// action, so nothing is deleted then.
void SearchRow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* remove = menu.addAction("Delete");
  remove->setObjectName("destructive");
  if (menu.exec(event->globalPos()) == remove) remove_();
}

// ---- SearchesList ----

SearchesList::SearchesList(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The title bar: the page's title and the toolbar's one button.
  auto* bar = new QWidget(this);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(16, 10, 10, 10);
  auto* title = new ToneLabel("Searches", TextStyle::title3, SystemColor::primary, bar);
  title->setObjectName("navigation-title");
  barLayout->addWidget(title);
  barLayout->addStretch(1);
  newSearch_ = new QPushButton(bar);
  newSearch_->setText("New Search");
  Theme::keepIcon(newSearch_, [](const QColor& c) { return symbolIcon("plus", c); }, SystemColor::primary);
  newSearch_->setToolTip("Add a search (Ctrl+N)");
  newSearch_->setObjectName("new-search");
  // Does not refresh the list itself; the new row comes in through the selection signal and the
  // save notice connected below.
  connect(newSearch_, &QPushButton::clicked, this, [this] { model_.addSearch(); });
  barLayout->addWidget(newSearch_);
  layout->addWidget(bar);
  // Why the last New Search did not add one, under the button.
  newSearchRefusal_ = new RefusalNote(model_, AppModel::UserCommand::newSearch, this);
  newSearchRefusal_->setAlignment(Qt::AlignRight);
  newSearchRefusal_->setContentsMargins(16, 0, 10, 6);
  layout->addWidget(newSearchRefusal_);

  stack_ = new QStackedWidget(this);
  auto* scroll = new QScrollArea(stack_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Made without a parent because `setWidget` below hands it over to the scroll area.
  listPage_ = new QWidget;
  rowsLayout_ = new QVBoxLayout(listPage_);
  rowsLayout_->setContentsMargins(0, 4, 0, 4);
  rowsLayout_->setSpacing(0);
  // The stretch pushes the rows to the top and must stay the last item: `refresh` clears the
  // layout down to one item and inserts the rows before it.
  rowsLayout_->addStretch(1);
  scroll->setWidget(listPage_);
  // Added first so that the rows have index 0, which `refresh` uses to return to them.
  stack_->addWidget(scroll);
  layout->addWidget(stack_, 1);

  connect(&model_, &AppModel::selectionChanged, this, [this] {
    // A search made elsewhere (the menu command) is selected before its row exists.
    const auto& selected = model_.selection();
    // No selection counts as known, which keeps both the loop and the test after it from reading
    // an empty `selected`.
    bool known = !selected;
    for (const auto& query : queries_) known = known || query->persistentModelID() == *selected;
    // Only an identifier of a search is worth a new fetch. A selected record of another kind just
    // clears the highlight.
    if (!known && selected->entityName == SearchQuery::entityDescription().name) {
      refresh();
    } else {
      updateSelection();
    }
  });
  saves_ = model_.container()->observeSaves([this](const StoreSaved& notice) {
    // Profiles count too, because the empty state offers titles taken from them.
    if (notice.entities.count(SearchQuery::entityDescription().name) ||
        notice.entities.count(Profile::entityDescription().name)) {
      refresh();
    }
  });
  // The first fill; it needs the stack, the rows' layout and its stretch to exist already.
  refresh();
}

SearchesList::~SearchesList() = default;

// Works in a fixed order: fetch, replace the rows, bring the two state pages into line, then show
// one page. The later steps depend on `queries_` and `unread` from the first, and the highlight
// comes last because the rows are new.
void SearchesList::refresh() {
  auto& context = model_.mainContext();
  // A store that cannot be read says so in the list's place: taken for one without searches
  // it would offer to make the user's searches again.
  std::optional<std::string> unread;
  try {
    queries_ = context.fetch<SearchQuery>(FetchDescriptor<SearchQuery>({}, {SortDescriptor("createdAt")}));
  } catch (const std::exception& error) {
    queries_.clear();
    unread = error.what();
  }
  std::shared_ptr<Profile> profile;
  try {
    auto profiles = context.fetch<Profile>();
    if (!profiles.empty()) profile = profiles.front();
  } catch (const std::exception& error) {
    // The profile serves only the empty state, so failing to read it matters only when there are
    // no searches. An earlier error keeps its place.
    if (!unread && queries_.empty()) unread = error.what();
  }

  while (rowsLayout_->count() > 1) {
    QLayoutItem* item = rowsLayout_->takeAt(0);
    // Rows go later: the refresh may come from a row's own click or menu.
    if (QWidget* row = item->widget()) {
      // `deleteLater` waits for the event loop, so the old row is hidden at once to keep it from
      // showing among the new ones.
      row->hide();
      row->deleteLater();
    }
    // `takeAt` gives up the layout item, which must be freed here. Deleting it does not delete the
    // row it held.
    delete item;
  }
  int index = 0;
  for (const auto& query : queries_) {
    // The callbacks hold the search weakly and do nothing once it is gone.
    std::weak_ptr<SearchQuery> weak = query;
    auto* row = new SearchRow(
        query,
        [this, weak] {
          if (auto search = weak.lock()) model_.setSelection(search->persistentModelID());
        },
        [this, weak] {
          if (auto search = weak.lock()) deleteSearch(search);
        },
        listPage_);
    rowsLayout_->insertWidget(index++, row);
    row->show();
  }

  // The empty state follows the profile: its "Create from My CV" offers the profile's
  // suggested titles. It is made again only when they change, so a save elsewhere (the
  // profile being built) leaves a focused button where it is.
  const std::optional<std::vector<std::string>> offered =
      queries_.empty() && !unread ? std::optional<std::vector<std::string>>(profile ? profile->suggestedTitles()
                                                                                      : std::vector<std::string>{})
                                  : std::nullopt;
  // `offered` has no value when there are searches or the store could not be read, so the page
  // goes then. An empty list of titles is a different case: it keeps a page, with "New Search"
  // alone.
  if (empty_ && offered != emptyOffers_) {
    stack_->removeWidget(empty_);
    empty_->deleteLater();
    empty_ = nullptr;
  }
  emptyOffers_ = offered;
  if (offered && !empty_) {
    empty_ = new ContentUnavailable("No Searches", "magnifyingglass",
                                    "Add a search to tell the daily run what to look for.", stack_);
    if (!offered->empty()) {
      auto* create = empty_->addAction("Create from My CV", true);
      // The handler keeps its own copy of the titles, as `offered` ends with this call. The copy
      // stays current because new titles bring a new page.
      connect(create, &QPushButton::clicked, this, [this, titles = *offered] { createFromCV(titles); });
    }
    auto* add = empty_->addAction("New Search", false);
    connect(add, &QPushButton::clicked, this, [this] { model_.addSearch(); });
    stack_->addWidget(empty_);
  }
  // The message decides here: a "Try Again" that fails with the same text leaves the page and its
  // button in place, a different text makes a new page, and a successful read removes it.
  // `deleteLater` lets that button finish its click.
  if (unreadState_ && unread != unreadText_) {
    stack_->removeWidget(unreadState_);
    unreadState_->deleteLater();
    unreadState_ = nullptr;
  }
  unreadText_ = unread;
  if (unread && !unreadState_) {
    unreadState_ = new ContentUnavailable(unreadTitle, "exclamationmark.triangle", QString::fromStdString(*unread),
                                          stack_);
    auto* again = unreadState_->addAction("Try Again", true);
    connect(again, &QPushButton::clicked, this, [this] { refresh(); });
    stack_->addWidget(unreadState_);
  }
  // At most one of the two pages exists by now, since a read failure leaves `offered` without a
  // value and so has removed the empty state.
  if (unreadState_) {
    stack_->setCurrentWidget(unreadState_);
  } else if (empty_) {
    stack_->setCurrentWidget(empty_);
  } else {
    stack_->setCurrentIndex(0);
  }
  updateSelection();
}

// Read from the layout, so the rows come in the order shown and those awaiting deletion are left
// out. The stretch has no widget and is skipped by the cast.
std::vector<SearchRow*> SearchesList::rows() const {
  std::vector<SearchRow*> out;
  for (int i = 0; i < rowsLayout_->count(); ++i) {
    if (auto* row = qobject_cast<SearchRow*>(rowsLayout_->itemAt(i)->widget())) out.push_back(row);
  }
  return out;
}

void SearchesList::updateSelection() {
  const auto& selected = model_.selection();
  // Without a selection the left side is false, so every row is cleared and `*selected` is not
  // read.
  for (auto* row : rows()) row->setSelected(selected && row->search()->persistentModelID() == *selected);
}

// Makes one search holding all the titles, with the profile's location. If the profile is missing
// or cannot be read, the location stays empty and the search is still made.
void SearchesList::createFromCV(const std::vector<std::string>& titles) {
  if (!isEditable(model_)) return;
  auto& context = model_.mainContext();
  std::string location;
  try {
    auto profiles = context.fetch<Profile>();
    if (!profiles.empty()) location = profiles.front()->location();
  } catch (const std::exception&) {
  }
  auto search = std::make_shared<SearchQuery>("From my CV", titles, location);
  context.insert(search);
  // An inserted record keeps a temporary identifier until its first save, and the
  // selection must name the stored search; a failed save leaves the change pending.
  try {
    context.save();
  } catch (const std::exception&) {
  }
  model_.setSelection(search->persistentModelID());
  // Called directly so that the new row does not depend on a save notice.
  refresh();
}

// Reached from a row's own menu, so the refresh runs while that row's handler is still active. The
// deletion is made in the main context, with no save here.
void SearchesList::deleteSearch(const std::shared_ptr<SearchQuery>& search) {
  if (!isEditable(model_) || !search) return;
  model_.mainContext().deleteModel(search);
  refresh();
}

}  // namespace korvani
