#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Searches/SearchesView.h"

namespace korvani {

namespace {

// One run of the history: when it started, what it did for the search, and its notes.
class SearchRunRow : public QWidget {
 public:
  SearchRunRow(const SearchRules::HistoryEntry& entry, QWidget* parent) : QWidget(parent) {
    setObjectName("search-run-row");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 4, 16, 4);
    layout->setSpacing(4);
    auto* started = new ToneLabel(QString::fromStdString(abbreviatedDateTime(entry.run->startedAt())),
                                  TextStyle::body, SystemColor::primary, this);
    started->setFont(Theme::font(TextStyle::body, QFont::Medium));
    layout->addWidget(started);
    layout->addWidget(new ToneLabel(QString::fromStdString(SearchRules::runStatus(*entry.run, entry.stat)),
                                    TextStyle::caption, SystemColor::secondary, this));
    for (const auto& note : entry.stat.notes) {
      auto* line = new SymbolLabel(QString::fromStdString(note), "exclamationmark.triangle", TextStyle::caption,
                                   SystemColor::secondary, this);
      line->textLabel()->setWordWrap(true);
      layout->addWidget(line);
    }
  }

  std::vector<QString> texts() const {
    std::vector<QString> out;
    for (QObject* child : children()) {
      if (auto* label = qobject_cast<ToneLabel*>(child)) out.push_back(label->text());
      if (auto* line = dynamic_cast<SymbolLabel*>(child)) out.push_back(line->text());
    }
    return out;
  }
};

}  // namespace

SearchRunsPanel::SearchRunsPanel(AppModel& model, std::optional<UUID> searchID, QWidget* parent)
    : QWidget(parent), model_(model), searchID_(searchID) {
  // The layout tools know this panel as the area "search-runs".
  setObjectName("search-runs");
  setAutoFillBackground(true);
  Theme::keepColour(this, QPalette::Window, Brand::bg);
  Theme::setSurface(this, Brand::bg);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  auto* empty = new ContentUnavailable("No Runs Yet", "clock.arrow.circlepath",
                                       "Run today's scrape from the Matches page. What it does for this search "
                                       "shows up here.",
                                       stack_);
  stack_->addWidget(empty);
  auto* scroll = new QScrollArea(stack_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  rowsLayout_ = new QVBoxLayout(list);
  rowsLayout_->setContentsMargins(0, 8, 0, 8);
  rowsLayout_->setSpacing(6);
  rowsLayout_->addStretch(1);
  scroll->setWidget(list);
  stack_->addWidget(scroll);
  layout->addWidget(stack_);

  saves_ = model_.container()->observeSaves([this](const StoreSaved& notice) {
    if (notice.entities.count(ScrapeRun::entityDescription().name)) refresh();
  });
  refresh();
}

SearchRunsPanel::~SearchRunsPanel() = default;

void SearchRunsPanel::refresh() {
  entries_.clear();
  if (searchID_) {
    try {
      auto runs = model_.mainContext().fetch<ScrapeRun>(
          FetchDescriptor<ScrapeRun>({}, {SortDescriptor("startedAt", SortOrder::reverse)}));
      entries_ = SearchRules::history(runs, *searchID_);
    } catch (const std::exception&) {
    }
  }
  while (rowsLayout_->count() > 1) {
    QLayoutItem* item = rowsLayout_->takeAt(0);
    delete item->widget();
    delete item;
  }
  int index = 0;
  for (const auto& entry : entries_) {
    auto* row = new SearchRunRow(entry, rowsLayout_->parentWidget());
    rowsLayout_->insertWidget(index++, row);
    row->show();
  }
  stack_->setCurrentIndex(entries_.empty() ? 0 : 1);
}

bool SearchRunsPanel::showsEmptyState() const { return stack_->currentIndex() == 0; }

std::vector<std::vector<QString>> SearchRunsPanel::rowTexts() const {
  std::vector<std::vector<QString>> out;
  for (int i = 0; i < rowsLayout_->count(); ++i) {
    if (auto* row = dynamic_cast<SearchRunRow*>(rowsLayout_->itemAt(i)->widget())) out.push_back(row->texts());
  }
  return out;
}

}  // namespace korvani
