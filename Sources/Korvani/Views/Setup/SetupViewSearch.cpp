#include <algorithm>
#include <utility>

#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QPointer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/UI/FocusKeeping.h"
#include "Korvani/Views/Common/EditableBinding.h"
#include "Korvani/Views/Common/Chips.h"
#include "Korvani/Views/Profile/ProfileView.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "KorvaniKit/Foundation/Sentences.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Places/Gazetteer.h"

namespace korvani {

using profileui::StyledText;
using profileui::SymbolButton;

namespace {

bool isBlank(char32_t c) { return c == U' ' || c == U'\t'; }

// Spaces and tabs from both ends; line breaks stay.
std::string trimmedBlanks(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string folded(const std::string& text) { return unicode::lowercased(text); }

std::vector<std::string> commaPieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) pieces.push_back(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pieces;
}

}  // namespace

// ---- rules ----

namespace FirstSearchRules {

std::vector<std::string> typedTitles(const std::string& extra, bool trimLineBreaks) {
  std::vector<std::string> out;
  for (const auto& piece : commaPieces(extra)) {
    std::string title = trimLineBreaks ? unicode::trimmed(piece) : trimmedBlanks(piece);
    if (!title.empty()) out.push_back(std::move(title));
  }
  return out;
}

std::vector<std::string> terms(const std::vector<std::string>& suggestions, const std::vector<std::string>& added,
                               const std::set<std::string>& chosen, const std::string& extra) {
  std::vector<std::string> candidates;
  for (const auto* list : {&suggestions, &added}) {
    for (const auto& title : *list) {
      if (chosen.contains(title)) candidates.push_back(title);
    }
  }
  for (auto& typed : typedTitles(extra, false)) candidates.push_back(std::move(typed));
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& candidate : candidates) {
    if (seen.insert(folded(candidate)).second) out.push_back(std::move(candidate));
  }
  return out;
}

Titles addTitles(const std::vector<std::string>& suggestions, Titles titles, const std::string& extra) {
  for (const auto& typed : typedTitles(extra, true)) {
    const std::string key = folded(typed);
    std::optional<std::string> listed;
    const std::vector<std::string>* lists[] = {&suggestions, &titles.added};
    for (const auto* list : lists) {
      for (const auto& title : *list) {
        if (folded(title) == key) {
          listed = title;
          break;
        }
      }
      if (listed) break;
    }
    if (listed) {
      titles.chosen.insert(*listed);
    } else {
      titles.added.push_back(typed);
      titles.chosen.insert(typed);
    }
  }
  return titles;
}

std::string summary(const std::vector<std::string>& terms, const std::vector<std::string>& places,
                    std::int64_t days) {
  if (terms.empty()) return "Pick at least one title, or the daily run has nothing to search for.";
  std::vector<std::string> named;
  for (const auto& place : places) {
    if (!trimmedBlanks(place).empty()) named.push_back(place);
  }
  const std::string where = named.empty() ? std::string("any location") : sentences::listed(named);
  const std::string count = std::to_string(terms.size());
  return "Searching " + count + (terms.size() == 1 ? " title" : " titles") + " in " + where +
         ", starting with the last " + std::to_string(days) + " days and then only what is new.";
}

std::vector<SearchPlace> placesForWhere(std::vector<SearchPlace> places, std::optional<UUID>& editing,
                                        const std::string& typed, const std::optional<SearchPlace>& found,
                                        std::optional<std::int64_t> radiusBefore) {
  const std::string name = trimmedBlanks(typed);
  auto current = editing ? std::find_if(places.begin(), places.end(),
                                        [&](const SearchPlace& place) { return place.id == *editing; })
                         : places.end();
  if (name.empty()) {
    if (current != places.end()) places.erase(current);
    editing.reset();
    return places;
  }
  // The same name changes nothing, but that a city found for a place without coordinates
  // gives it them.
  const bool located = current != places.end() && current->latitude && current->longitude;
  if (current != places.end() && current->name == name && (!found || located)) return places;
  SearchPlace place{current != places.end() ? current->id : UUID(), name, std::nullopt, std::nullopt, 0};
  if (found && found->latitude && found->longitude) {
    place.name = found->name;
    place.latitude = found->latitude;
    place.longitude = found->longitude;
    // Only a radius the user chose for this place before is kept; the step shows no radius,
    // so it sets none: a radius would send every portal a distance and have the scoring gate
    // veto every posting past it.
    place.radiusKm = radiusBefore ? *radiusBefore : current != places.end() ? current->radiusKm : 0;
  }
  editing = place.id;
  if (current != places.end()) {
    *current = std::move(place);
  } else {
    places.insert(places.begin(), std::move(place));
  }
  return places;
}

std::string whereCaption(const std::string& typed) { return "Which " + typed + " do you mean? Pick it below."; }

WhereAnswer whereAnswer(const std::vector<MapItem>& items, const std::string& typed) {
  if (items.empty() || !items.front().exact) return {};
  if (auto city = CityLookup::meantCity(items, typed)) return {std::move(*city), {}};
  // An area no town shares the name with leaves nothing to choose: the name is stored as it is.
  if (items.front().area &&
      std::none_of(items.begin() + 1, items.end(), [](const MapItem& item) { return item.exact; })) {
    return {};
  }
  WhereAnswer answer;
  for (const MapItem& item : items) {
    if (auto hit = CityLookup::hit(item)) answer.choices.push_back(std::move(*hit));
  }
  return answer;
}

}  // namespace FirstSearchRules

// ---- the step's state ----

FirstSearchModel::FirstSearchModel(AppModel& model)
    : model_(model),
      placeSearch_(GazetteerSearch::shared()),
      main_(std::make_shared<QtMainExecutor>()),
      self_(std::make_shared<FirstSearchModel*>(this)) {
  // The table is read while the user looks at the step, so that the place typed can be
  // looked up at once when they are done.
  placeSearch_->prepare();
}

FirstSearchModel::~FirstSearchModel() = default;

void FirstSearchModel::usePlaceSearch(std::shared_ptr<AddressSearch> search, std::shared_ptr<MainExecutor> main) {
  placeSearch_ = std::move(search);
  main_ = std::move(main);
}

std::vector<std::string> FirstSearchModel::suggestions() const {
  auto profile = model_.profileIfAny();
  return profile ? profile->suggestedTitles() : std::vector<std::string>{};
}

std::vector<std::string> FirstSearchModel::chips() const {
  auto out = suggestions();
  out.insert(out.end(), addedTitles_.begin(), addedTitles_.end());
  return out;
}

std::vector<std::string> FirstSearchModel::terms() const {
  return FirstSearchRules::terms(suggestions(), addedTitles_, chosen_, extra_);
}

std::string FirstSearchModel::summary() const {
  if (readError_) return *readError_;
  // Where the daily run will search: the search's places, with the one the Where field
  // stands for as the field has it now (stored once the user is done typing). A stored place
  // reads as the run sends it: with the country the city table adds ("Geneva, Switzerland"),
  // else as typed, and "(no city picked)" while the field's cities are offered.
  const auto asRun = [this](const SearchPlace& place) {
    if (!placeSearch_) return place.name;
    const auto sent = placeSearch_->portalLocationNow(place);
    return sent ? *sent : place.name;
  };
  std::vector<std::string> places;
  bool shown = false;
  if (auto query = search()) {
    for (const auto& place : query->places()) {
      if (whereID_ && place.id == *whereID_) {
        // While the user types, the text as it stands; it is looked up once they are done.
        const std::string typed = trimmedBlanks(location_);
        std::string named = typed;
        if (typed == place.name) named = asRun(place);
        // Until a city is picked the run looks for the name alone; where the name means an
        // area (offered first), that is what the place is.
        if (named == typed && !whereChoices_.empty() && !whereChoices_.front().byName) named += " (no city picked)";
        places.push_back(named);
        shown = true;
      } else {
        places.push_back(asRun(place));
      }
    }
  }
  // A field that stood for a place no longer stored (replaced elsewhere, over MCP say) names
  // nothing the run will search.
  if (!shown && !whereID_ && !trimmedBlanks(location_).empty()) places.insert(places.begin(), trimmedBlanks(location_));
  return FirstSearchRules::summary(terms(), places, maxAgeDays_);
}

bool FirstSearchModel::canAdd() const { return !unicode::trimmed(extra_).empty(); }

FirstSearchModel::StoredSearch FirstSearchModel::readSearch() const {
  try {
    FetchDescriptor<SearchQuery> oldestFirst({}, {SortDescriptor("createdAt")});
    for (const auto& query : model_.mainContext().fetch(oldestFirst)) {
      if (query->title() == FirstSearchRules::searchTitle) return {query, std::nullopt};
    }
    return {};
  } catch (const std::exception& error) {
    return {nullptr, std::string(error.what())};
  }
}

std::shared_ptr<SearchQuery> FirstSearchModel::search() const { return readSearch().query; }

void FirstSearchModel::lookUpWhere(std::function<void()> stored) { finishLocation(std::move(stored), true); }

void FirstSearchModel::load() {
  if (loaded_) return;
  const auto stored = readSearch();
  // Unread, the step stays unloaded: it is read again when shown or changed next.
  readError_ = stored.unread;
  if (readError_) return;
  loaded_ = true;
  const auto listed = suggestions();
  if (const auto& existing = stored.query) {
    addedTitles_.clear();
    for (const auto& term : existing->terms()) {
      if (std::find(listed.begin(), listed.end(), term) == listed.end()) addedTitles_.push_back(term);
    }
    chosen_ = std::set<std::string>(existing->terms().begin(), existing->terms().end());
    if (isEditable(model_)) existing->adoptLegacyLocation();
    const auto places = existing->places();
    location_ = places.empty() ? existing->location() : places.front().name;
    whereID_ = places.empty() ? std::nullopt : std::optional<UUID>(places.front().id);
    maxAgeDays_ = existing->maxAgeDays();
    written_ = Written{existing->terms(), existing->maxAgeDays()};
  } else {
    chosen_ = std::set<std::string>(listed.begin(), listed.end());
    auto profile = model_.profileIfAny();
    location_ = profile ? profile->location() : std::string();
  }
  save();
}

void FirstSearchModel::toggle(const std::string& title) {
  if (chosen_.contains(title)) {
    chosen_.erase(title);
  } else {
    chosen_.insert(title);
  }
  save();
}

void FirstSearchModel::addTitles() {
  auto titles = FirstSearchRules::addTitles(suggestions(), {addedTitles_, chosen_}, extra_);
  addedTitles_ = std::move(titles.added);
  chosen_ = std::move(titles.chosen);
  extra_.clear();
  save();
}

void FirstSearchModel::setExtra(std::string text) {
  extra_ = std::move(text);
  save();
}

void FirstSearchModel::setLocation(std::string text) {
  location_ = std::move(text);
  // The choices were for the text as it was.
  whereChoices_.clear();
}

namespace {

// Applies a Where edit to the search as it is stored now (the Searches page or an assistant
// may have changed its other places since) and saves; main thread. Gives the place the field
// then stands for.
std::optional<UUID> storeWhere(AppModel& app, const UUID& searchID, std::optional<UUID> editing,
                               const std::string& typed, const std::optional<SearchPlace>& found,
                               std::int64_t radiusBefore) {
  if (!isEditable(app)) return editing;
  std::shared_ptr<SearchQuery> target;
  try {
    for (const auto& candidate : app.mainContext().fetch(FetchDescriptor<SearchQuery>())) {
      if (candidate->uuid() == searchID) target = candidate;
    }
  } catch (...) {
    return editing;
  }
  if (!target) return editing;
  target->setPlaces(FirstSearchRules::placesForWhere(target->places(), editing, typed, found, radiusBefore));
  try {
    app.mainContext().save();
  } catch (...) {
    // The change stays pending for the next save.
  }
  return editing;
}

}  // namespace

void FirstSearchModel::finishLocation(std::function<void()> stored, bool lookUpAgain) {
  auto query = search();
  // Before the search exists, the text becomes its place when it is made (see save()).
  if (!query || !isEditable(model_)) return;
  const std::string name = trimmedBlanks(location_);
  const auto places = query->places();
  const auto current = whereID_ ? std::find_if(places.begin(), places.end(),
                                               [&](const SearchPlace& place) { return place.id == *whereID_; })
                                : places.end();
  const bool unchanged = name.empty() ? current == places.end() : current != places.end() && current->name == name;
  // Shown anew, a name stored without a city is looked up as if it had just been typed; one
  // with its city needs nothing.
  const bool bare = current != places.end() && !(current->latitude && current->longitude);
  if (unchanged && !(lookUpAgain && bare && !name.empty())) return;
  const std::int64_t radiusBefore = current != places.end() ? current->radiusKm : 0;
  const UUID searchID = query->uuid();
  const std::string typed = location_;
  ++whereGeneration_;
  whereChoices_.clear();
  choiceRadiusBefore_ = radiusBefore;

  // The field shows the place as stored, unless the user has typed on meanwhile.
  const auto showStored = [this, typed] {
    if (location_ != typed) return;
    location_.clear();
    if (auto now = search(); now && whereID_) {
      for (const auto& place : now->places()) {
        if (place.id == *whereID_) location_ = place.name;
      }
    }
  };
  std::optional<std::vector<MapItem>> answer;
  if (!name.empty() && placeSearch_) answer = placeSearch_->searchNow(name);
  FirstSearchRules::WhereAnswer decided;
  if (answer) decided = FirstSearchRules::whereAnswer(*answer, name);
  // Stored at once, so that whatever comes next (Start Searching, closing the sheet) finds
  // it: with the table's city when the table could name it, else by the name as typed.
  whereID_ = storeWhere(model_, searchID, whereID_, typed, decided.city, radiusBefore);
  whereChoices_ = std::move(decided.choices);
  showStored();
  if (stored) stored();
  if (name.empty() || answer || !placeSearch_) return;

  // The table was not read yet: the place gets its city when the answer comes, also when
  // the step is gone by then, unless the place was changed again meanwhile.
  const std::uint64_t generation = whereGeneration_;
  const std::optional<UUID> placeID = whereID_;
  QPointer<AppModel> app(&model_);
  std::weak_ptr<FirstSearchModel*> weak = self_;
  placeSearch_->start(name, [=, main = main_](std::vector<MapItem> items, std::exception_ptr error) {
    if (error) return;
    FirstSearchRules::WhereAnswer decided = FirstSearchRules::whereAnswer(items, name);
    const std::optional<SearchPlace> found = decided.city;
    if (!found) {
      if (decided.choices.empty()) return;
      // Offered while the step is there; the place keeps the name as typed.
      main->post([=, choices = std::move(decided.choices)] {
        const auto self = weak.lock();
        if (!self || (*self)->whereGeneration_ != generation) return;
        (*self)->whereChoices_ = choices;
        if (stored) stored();
      });
      return;
    }
    main->post([=] {
      const auto self = weak.lock();
      if (self && (*self)->whereGeneration_ != generation) return;
      if (!app) return;
      const auto stillBare = [&] {
        for (const auto& candidate : app->mainContext().fetch(FetchDescriptor<SearchQuery>())) {
          if (candidate->uuid() != searchID) continue;
          for (const auto& place : candidate->places()) {
            if (placeID && place.id == *placeID) return place.name == name && !place.latitude;
          }
        }
        return false;
      };
      try {
        if (!stillBare()) return;
      } catch (...) {
        return;
      }
      const auto editing = storeWhere(*app, searchID, placeID, typed, found, radiusBefore);
      if (!self) return;
      (*self)->whereID_ = editing;
      if ((*self)->location_ == typed) (*self)->location_ = found->name;
      if (stored) stored();
    });
  });
}

void FirstSearchModel::chooseWhere(std::size_t index) {
  if (index >= whereChoices_.size()) return;
  const CityLookup::Hit hit = whereChoices_[index];
  whereChoices_.clear();
  auto query = search();
  if (!query || !isEditable(model_)) return;
  ++whereGeneration_;
  if (hit.byName) {
    // The area is searched by its name: the place keeps no coordinates and so no radius.
    whereID_ = storeWhere(model_, query->uuid(), whereID_, hit.name, std::nullopt, choiceRadiusBefore_);
    location_ = hit.name;
    return;
  }
  const SearchPlace chosen{UUID(), hit.name, hit.latitude, hit.longitude, 0};
  whereID_ = storeWhere(model_, query->uuid(), whereID_, location_, chosen, choiceRadiusBefore_);
  for (const auto& place : query->places()) {
    if (whereID_ && place.id == *whereID_) location_ = place.name;
  }
}

void FirstSearchModel::setMaxAgeDays(std::int64_t days) {
  maxAgeDays_ = days;
  save();
}

void FirstSearchModel::save() {
  if (!isEditable(model_)) return;
  const auto stored = readSearch();
  const bool neverRead = readError_.has_value() && !loaded_;
  readError_ = stored.unread;
  if (readError_) return;
  // The load failed: what the step holds was never read from the store, so it is read now
  // instead of written over what is stored.
  if (neverRead) return load();
  auto& context = model_.mainContext();
  const auto currentTerms = terms();
  auto query = stored.query;
  if (!query) {
    // Nothing to search for yet: no search is made for it.
    if (currentTerms.empty()) return;
    query = std::make_shared<SearchQuery>(FirstSearchRules::searchTitle, std::vector<std::string>{}, "");
    // The place typed (or taken from the profile) so far becomes the search's place: a
    // legacy location would be ignored as soon as the search has places.
    std::optional<UUID> editing;
    query->setPlaces(FirstSearchRules::placesForWhere({}, editing, location_, std::nullopt));
    whereID_ = editing;
    context.insert(query);
  }
  query->setTerms(currentTerms);
  query->setMaxAgeDays(maxAgeDays_);
  written_ = Written{currentTerms, maxAgeDays_};
  try {
    context.save();
  } catch (...) {
    // The step reports nothing; the change stays for the next save.
  }
}

void FirstSearchModel::follow() {
  if (!loaded_ || !written_) return;
  const auto stored = readSearch();
  if (!stored.query) return;
  const auto& query = *stored.query;
  if (query.terms() != written_->terms) {
    std::set<std::string> typed;
    for (const auto& title : FirstSearchRules::typedTitles(extra_, false)) typed.insert(folded(title));
    const auto listed = suggestions();
    chosen_.clear();
    for (const auto& term : query.terms()) {
      if (typed.contains(folded(term))) continue;
      chosen_.insert(term);
      const bool known = std::find(listed.begin(), listed.end(), term) != listed.end() ||
                         std::find(addedTitles_.begin(), addedTitles_.end(), term) != addedTitles_.end();
      if (!known) addedTitles_.push_back(term);
    }
  }
  if (query.maxAgeDays() != written_->maxAgeDays) maxAgeDays_ = query.maxAgeDays();
  written_ = Written{query.terms(), query.maxAgeDays()};
}

// ---- the step's view ----

FirstSearchStep::FirstSearchStep(AppModel& model, QWidget* parent) : QWidget(parent), model_(model), search_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addWidget(
      new StyledText("What should it look for?", TextStyle::title2, QFont::DemiBold, SystemColor::primary, this));
  auto* intro = new StyledText(
      "Every search runs on each ready portal once a day. What comes back is deduplicated against everything seen "
      "before, then scored against your profile.",
      TextStyle::callout, SystemColor::secondary, this);
  intro->setWraps(true);
  layout->addWidget(intro);

  // Job titles.
  auto* titles = new QVBoxLayout;
  titles->setSpacing(8);
  titles->addWidget(new StyledText("Job titles", TextStyle::headline, SystemColor::primary, this));
  caption_ = new StyledText("", TextStyle::caption, SystemColor::secondary, this);
  caption_->setWraps(true);
  titles->addWidget(caption_);
  chipsHost_ = new QWidget(this);
  chipsLayout_ = new FlowLayout(8, chipsHost_);
  chipsLayout_->setContentsMargins(0, 0, 0, 0);
  titles->addWidget(chipsHost_);
  auto* addRow = new QHBoxLayout;
  addRow->setSpacing(8);
  extraField_ = new QLineEdit(this);
  extraField_->setPlaceholderText("Another title, or a few separated by commas");
  extraField_->setClearButtonEnabled(false);
  connect(extraField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    search_.setExtra(text.toStdString());
    refresh();
  });
  connect(extraField_, &QLineEdit::returnPressed, this, [this] {
    search_.addTitles();
    refresh();
  });
  addRow->addWidget(extraField_, 1);
  addButton_ = new SymbolButton("Add", "plus", SymbolButton::Look::standard, this);
  connect(addButton_, &QPushButton::clicked, this, [this] {
    if (!search_.canAdd()) return;
    search_.addTitles();
    refresh();
  });
  addRow->addWidget(addButton_);
  titles->addLayout(addRow);
  layout->addLayout(titles);

  // Where and how far back.
  auto* place = new QVBoxLayout;
  place->setSpacing(8);
  place->addWidget(new StyledText("Where", TextStyle::headline, SystemColor::primary, this));
  whereField_ = new QLineEdit(this);
  whereField_->setPlaceholderText("City or region, or leave empty for anywhere");
  connect(whereField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    search_.setLocation(text.toStdString());
    refresh();
  });
  // One edit of the search when the user is done typing (Return or leaving the field).
  connect(whereField_, &QLineEdit::editingFinished, this, &FirstSearchStep::finishEditing);
  // Tab out of the field goes on to the cities it offers, which show only once it is left.
  whereField_->installEventFilter(this);
  place->addWidget(whereField_);
  whereCaption_ = new StyledText("", TextStyle::caption, SystemColor::secondary, this);
  whereCaption_->setWraps(true);
  whereCaption_->setObjectName("where-caption");
  whereCaption_->hide();
  place->addWidget(whereCaption_);
  whereChoices_ = new QListWidget(this);
  whereChoices_->setObjectName("where-choices");
  whereChoices_->setAccessibleName("Where");
  whereChoices_->setAlternatingRowColors(true);
  whereChoices_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  whereChoices_->setTextElideMode(Qt::ElideRight);
  whereChoices_->setFixedHeight(120);
  whereChoices_->hide();
  connect(whereChoices_, &QListWidget::itemClicked, this, &FirstSearchStep::chooseWhere);
  connect(whereChoices_, &QListWidget::itemActivated, this, &FirstSearchStep::chooseWhere);
  place->addWidget(whereChoices_);
  auto* reach = new StyledText("How far back the first run reaches. After that it picks up only what is new.",
                               TextStyle::caption, SystemColor::secondary, this);
  reach->setWraps(true);
  place->addWidget(reach);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  for (std::int64_t days : FirstSearchRules::reachBackChoices) {
    auto* segment = new QPushButton(QString::number(days) + " days", this);
    segment->setCheckable(true);
    segment->setAutoDefault(false);
    segment->setAccessibleDescription("Reach back");
    connect(segment, &QPushButton::clicked, this, [this, days] {
      search_.setMaxAgeDays(days);
      refresh();
    });
    segments->addWidget(segment);
    segments_[days] = segment;
  }
  segments->addStretch(1);
  place->addLayout(segments);
  layout->addLayout(place);

  // Summary.
  auto* box = new profileui::RoundedPanel(12, SystemColor::quaternaryFill, this);
  auto* boxLayout = new QHBoxLayout(box);
  boxLayout->setContentsMargins(16, 16, 16, 16);
  boxLayout->setSpacing(12);
  boxLayout->setAlignment(Qt::AlignTop);
  summarySymbol_ = new profileui::SymbolView("checkmark.circle.fill", 16, Palette::accentText, box);
  boxLayout->addWidget(summarySymbol_, 0, Qt::AlignTop);
  summary_ = new StyledText("", TextStyle::callout, SystemColor::primary, box);
  summary_->setWraps(true);
  boxLayout->addWidget(summary_, 1);
  layout->addWidget(box);
  layout->addStretch(1);

  connect(&ProfileNotices::shared(), &ProfileNotices::profileChanged, this, &FirstSearchStep::refresh);
  QPointer<FirstSearchStep> guard(this);
  saves_ = model_.container()->observeSaves([guard](const StoreSaved&) {
    if (!guard) return;
    guard->search_.follow();
    guard->refresh();
  });
  refresh();
}

FirstSearchStep::~FirstSearchStep() = default;

void FirstSearchStep::finishEditing() {
  QPointer<FirstSearchStep> guard(this);
  search_.finishLocation([guard] {
    if (guard) guard->refresh();
  });
}

void FirstSearchStep::chooseWhere(QListWidgetItem* item) {
  const int row = whereChoices_->row(item);
  if (row < 0) return;
  // Picked from the keyboard, the focus goes back to the field, which shows the city now, not
  // on to whatever follows the list as it hides.
  FocusKeeping::hold(whereChoices_, whereField_);
  search_.chooseWhere(static_cast<std::size_t>(row));
  refresh();
}

void FirstSearchStep::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (search_.isLoaded()) return;
  search_.load();
  refresh();
  // The place as stored says what the run searches: a name without its city is looked up
  // again, so its cities are offered (or its city is stored) each time the step is shown.
  QPointer<FirstSearchStep> guard(this);
  search_.lookUpWhere([guard] {
    if (guard) guard->refresh();
  });
}

bool FirstSearchStep::eventFilter(QObject* watched, QEvent* event) {
  if (watched == whereField_ && event->type() == QEvent::FocusOut) {
    // The focus has moved on already; the field's editing ends after this.
    tabbedPastWhere_ = static_cast<QFocusEvent*>(event)->reason() == Qt::TabFocusReason
                           ? QPointer<QWidget>(QApplication::focusWidget())
                           : QPointer<QWidget>();
  } else if (watched == whereField_ && event->type() == QEvent::FocusIn) {
    tabbedPastWhere_ = nullptr;
  }
  return QWidget::eventFilter(watched, event);
}

void FirstSearchStep::rebuildChips() {
  for (auto* chip : chipWidgets_) {
    chipsLayout_->removeWidget(chip);
    chip->hide();
    chip->deleteLater();
  }
  chipWidgets_.clear();
  shownChips_ = search_.chips();
  for (const auto& title : shownChips_) {
    auto* chip = new SelectableChip(QString::fromStdString(title), false, nullptr, chipsHost_);
    chip->setToggle([this, title] {
      search_.toggle(title);
      refresh();
    });
    chipsLayout_->addWidget(chip);
    chipWidgets_.push_back(chip);
  }
}

void FirstSearchStep::refresh() {
  if (search_.chips() != shownChips_) rebuildChips();
  for (std::size_t i = 0; i < chipWidgets_.size() && i < shownChips_.size(); ++i) {
    chipWidgets_[i]->setOn(search_.chosen().contains(shownChips_[i]));
  }
  caption_->setText(search_.suggestions().empty() ? "Add the job titles you want to search for."
                                                  : "From your CV. Turn off anything you do not want, or add your own.");
  const QString extra = QString::fromStdString(search_.extra());
  if (extraField_->text() != extra) extraField_->setText(extra);
  addButton_->setEnabled(search_.canAdd());
  const QString where = QString::fromStdString(search_.location());
  if (whereField_->text() != where) whereField_->setText(where);
  std::vector<UUID> choiceIDs;
  for (const auto& hit : search_.whereChoices()) choiceIDs.push_back(hit.id);
  if (choiceIDs != shownChoices_) {
    shownChoices_ = std::move(choiceIDs);
    whereChoices_->clear();
    for (const auto& hit : search_.whereChoices()) {
      auto* item = new QListWidgetItem(QString::fromStdString(hit.title.empty() ? hit.name : hit.title), whereChoices_);
      item->setToolTip(item->text());
    }
    // The first row is current, so Return on the list picks what the name means first (an area
    // it names rather than a town of that name).
    if (whereChoices_->count() > 0) whereChoices_->setCurrentRow(0);
    whereChoices_->setVisible(!shownChoices_.empty());
    whereCaption_->setText(QString::fromStdString(FirstSearchRules::whereCaption(trimmedBlanks(search_.location()))));
    whereCaption_->setVisible(!shownChoices_.empty());
  }
  // Tab left the field for the control after the list before the list showed: the focus goes
  // on to the list, once the focus change is over, unless the user has moved on meanwhile.
  if (tabbedPastWhere_ && !shownChoices_.empty()) {
    QPointer<QWidget> landed = std::exchange(tabbedPastWhere_, nullptr);
    QPointer<QListWidget> choices(whereChoices_);
    QMetaObject::invokeMethod(
        this,
        [landed, choices] {
          if (!choices || !choices->isVisible() || !landed || QApplication::focusWidget() != landed) return;
          choices->setFocus(Qt::TabFocusReason);
          if (!choices->currentItem() && choices->count() > 0) choices->setCurrentRow(0);
        },
        Qt::QueuedConnection);
  } else if (tabbedPastWhere_ && QApplication::focusWidget() != tabbedPastWhere_) {
    tabbedPastWhere_ = nullptr;
  }
  for (auto& [days, segment] : segments_) segment->setChecked(days == search_.maxAgeDays());
  const bool hasTerms = !search_.terms().empty() && !search_.readError();
  summarySymbol_->setSymbol(hasTerms ? "checkmark.circle.fill" : "exclamationmark.triangle");
  summarySymbol_->setTone(hasTerms ? Palette::accentText : SystemColor::secondary);
  summary_->setText(QString::fromStdString(search_.summary()));
}

QAbstractButton* FirstSearchStep::segment(std::int64_t days) const {
  auto found = segments_.find(days);
  return found == segments_.end() ? nullptr : found->second;
}

QString FirstSearchStep::captionText() const { return caption_->text(); }
QString FirstSearchStep::whereCaptionText() const { return whereCaption_->text(); }
bool FirstSearchStep::showsWhereCaption() const { return whereCaption_->isVisible(); }
QString FirstSearchStep::summaryText() const { return summary_->text(); }
std::string FirstSearchStep::summarySymbol() const { return summarySymbol_->symbol(); }

}  // namespace korvani
