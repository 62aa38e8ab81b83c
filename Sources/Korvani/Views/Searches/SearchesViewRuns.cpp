#include <QAbstractItemView>
#include <QListView>
#include <QPushButton>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Searches/SearchesView.h"
#include "KorvaniKit/Runtime/SnapshotRefresh.h"

namespace korvani {

// ---- the rows ----

void SearchRunsModel::setLines(std::vector<SearchRunLine> lines) {
  // Equal lines leave the model alone, since a reset would make the view drop its state for a read
  // that changed nothing.
  if (lines == lines_) return;
  beginResetModel();
  lines_ = std::move(lines);
  // A new read keeps as many rows as were handed out (where the user scrolled to).
  shown_ = std::min(lines_.size(), std::max(shown_, rowsAtOnce));
  // The cut to lines_.size() keeps shown_ a valid bound: with 300 rows handed out and 250 new
  // lines, shown_ becomes 250.
  endResetModel();
}

// Counts the rows handed out, not the rows held. A valid parent has no children, as the list is
// flat.
int SearchRunsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

bool SearchRunsModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && shown_ < lines_.size();
}

void SearchRunsModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // The last step may be short: with 100 of 130 lines shown and a step of at least 30, more is 30
  // and rows 100 to 129 are announced. The end row is inclusive, hence the - 1, and the check
  // above rules out an empty range.
  const std::size_t more = std::min(rowsAtOnce, lines_.size() - shown_);
  beginInsertRows(QModelIndex(), static_cast<int>(shown_), static_cast<int>(shown_ + more - 1));
  shown_ += more;
  endInsertRows();
}

QVariant SearchRunsModel::data(const QModelIndex& index, int role) const {
  // Checked against rowCount(), so a row that is held but not yet handed out also gives an empty
  // value.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const SearchRunLine& line = lines_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return line.started;
    case statusRole: return line.status;
    // Packed as a QStringList because the delegate unpacks this role with toStringList().
    case notesRole: {
      QStringList notes;
      for (const auto& note : line.notes) notes.push_back(note);
      return notes;
    }
    // The delegate draws status and notes itself, so this role joins them into one text for
    // assistive tools.
    case Qt::AccessibleTextRole: {
      QStringList parts{line.started, line.status};
      for (const auto& note : line.notes) parts.push_back(note);
      return parts.join(", ");
    }
    default: return {};
  }
}

namespace {

// One run: its start time (body, medium), then "running" or its counters (caption,
// secondary), then one warning line per note, wrapped to the width (caption, secondary).
class SearchRunDelegate : public QStyledItemDelegate {
 public:
  // paint() and sizeHint() both build on these numbers; a change to how one of them uses a number
  // must be made in the other too.
  static constexpr int sideInset = 16;
  static constexpr int verticalInset = 4;
  static constexpr int spacing = 4;
  static constexpr int rowGap = 6;
  static constexpr int symbolGap = 6;

  using QStyledItemDelegate::QStyledItemDelegate;

  // Walks y down the row in the same steps that sizeHint() adds up. If the two drift apart, notes
  // run into the next row or leave a gap.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QWidget* view = option.widget;
    const QFont startedFont = Theme::font(TextStyle::body, QFont::Medium);
    const QFont captionFont = Theme::font(TextStyle::caption);
    const QColor primary = Theme::readableTone(SystemColor::primary, view, startedFont);
    const QColor secondary = Theme::readableTone(SystemColor::secondary, view, captionFont);
    painter->save();
    const int left = option.rect.left() + sideInset;
    // Kept at 1 or more for very narrow views; a 400 pixel row leaves 400 - 32 = 368 for text.
    const int width = std::max(1, option.rect.width() - 2 * sideInset);
    // Half the gap goes above the row's content and half below: 3 + 4 = 7 pixels on top, and
    // sizeHint() counts 6 + 8 = 14 for both ends.
    int y = option.rect.top() + rowGap / 2 + verticalInset;

    painter->setFont(startedFont);
    painter->setPen(primary);
    const QFontMetrics startedMetrics(startedFont);
    const QString started = startedMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width);
    painter->drawText(QRect(left, y, width, startedMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, started);
    y += startedMetrics.height() + spacing;

    painter->setFont(captionFont);
    painter->setPen(secondary);
    const QFontMetrics captionMetrics(captionFont);
    const QString status =
        captionMetrics.elidedText(index.data(SearchRunsModel::statusRole).toString(), Qt::ElideRight, width);
    painter->drawText(QRect(left, y, width, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, status);
    y += captionMetrics.height();

    // The symbol is a square as high as one caption line. With 368 pixels of text width and a 15
    // pixel line, a note wraps at 368 - 15 - 6 = 347.
    const int side = captionMetrics.height();
    const int noteWidth = std::max(1, width - side - symbolGap);
    for (const QString& note : index.data(SearchRunsModel::notesRole).toStringList()) {
      y += spacing;
      const int height = noteHeight(captionMetrics, note, noteWidth);
      Theme::drawSymbol(*painter, "exclamationmark.triangle", QRectF(left, y, side, side), secondary);
      painter->drawText(QRect(left + side + symbolGap, y, noteWidth, height), Qt::AlignLeft | Qt::TextWordWrap, note);
      y += height;
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QFontMetrics startedMetrics(Theme::font(TextStyle::body, QFont::Medium));
    const QFontMetrics captionMetrics(Theme::font(TextStyle::caption));
    // Must come to the same text width as in paint(), because the wrapping of the notes, and so
    // the height, depends on it.
    const int width = std::max(1, rowWidth(option) - 2 * sideInset);
    int height = rowGap + 2 * verticalInset + startedMetrics.height() + spacing + captionMetrics.height();
    const int noteWidth = std::max(1, width - captionMetrics.height() - symbolGap);
    for (const QString& note : index.data(SearchRunsModel::notesRole).toStringList()) {
      height += spacing + noteHeight(captionMetrics, note, noteWidth);
    }
    return {rowWidth(option), height};
  }

 private:
  // The rows are as wide as the list's viewport, whatever width the view asks about.
  static int rowWidth(const QStyleOptionViewItem& option) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->viewport()->width();
    return option.rect.width();
  }

  // INT_MAX leaves the height open so that only the width limits the wrapping. The result is at
  // least one line, which keeps room for the symbol beside an empty note.
  static int noteHeight(const QFontMetrics& metrics, const QString& note, int width) {
    return std::max(metrics.height(),
                    metrics.boundingRect(QRect(0, 0, width, INT_MAX), Qt::AlignLeft | Qt::TextWordWrap, note).height());
  }
};

// The texts of the rows, made on the reader's worker.
std::vector<SearchRunLine> linesOf(const std::vector<SearchRunEntry>& entries) {
  std::vector<SearchRunLine> lines;
  lines.reserve(entries.size());
  for (const auto& entry : entries) {
    SearchRunLine line{QString::fromStdString(abbreviatedDateTime(entry.startedAt)),
                       QString::fromStdString(SearchRules::runStatus(entry)),
                       {}};
    for (const auto& note : entry.stat.notes) line.notes.push_back(QString::fromStdString(note));
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

// ---- the panel ----

SearchRunsPanel::SearchRunsPanel(AppModel& model, std::optional<UUID> searchID, QWidget* parent)
    : QWidget(parent), model_(model), searchID_(searchID), reader_(SearchRunHistory::make(model.container())) {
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
  // The page order matters: this is index 0 and the list is index 1, and arrive() and
  // showsEmptyState() rely on those numbers.
  stack_->addWidget(empty);
  rows_ = new SearchRunsModel(this);
  list_ = new QListView(stack_);
  list_->setObjectName("search-run-rows");
  list_->setModel(rows_);
  // The view does not take ownership of a delegate, so the list is made its parent.
  list_->setItemDelegate(new SearchRunDelegate(list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Rows wrap their notes to the width, so a new width lays them out again; in batches, so
  // a long history never holds the GUI thread for one whole layout.
  list_->setResizeMode(QListView::Adjust);
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(100);
  // The panel's page colour shows through.
  list_->setAutoFillBackground(false);
  list_->viewport()->setAutoFillBackground(false);
  list_->setAccessibleName("Run History");
  stack_->addWidget(list_);
  // Until the first read arrives: the empty list, not "No Runs Yet".
  stack_->setCurrentIndex(1);
  layout->addWidget(stack_);

  // The start times are written when read: another zone writes them again.
  connect(&model_, &AppModel::timeZoneChanged, this, &SearchRunsPanel::refresh);
  saves_ = model_.container()->observeSaves([this](const StoreSaved& notice) {
    // Saves that don't name the run entity are ignored, which spares a read for each unrelated
    // change.
    if (notice.entities.count(ScrapeRun::entityDescription().name)) refresh();
  });
  refresh();
}

SearchRunsPanel::~SearchRunsPanel() = default;

void SearchRunsPanel::refresh() {
  // Without a search there is nothing to read: an empty Read arrives at once, in the same call,
  // and the "No Runs Yet" page shows.
  if (!searchID_) {
    arrive(std::make_shared<const Read>());
    return;
  }
  // One read at a time. Requests made meanwhile fold into a single flag, so three calls during a
  // read lead to one more read, not three.
  if (reading_) {
    readAgain_ = true;
    return;
  }
  reading_ = true;
  // A read that arrives after the panel went finds it gone.
  QPointer<SearchRunsPanel> alive(this);
  reader_->read(
      *searchID_,
      [](std::vector<SearchRunEntry> entries) {
        Read read;
        // The texts must be made before the next line moves the entries away.
        read.lines = linesOf(entries);
        read.entries = std::move(entries);
        return read;
      },
      [this, alive](std::shared_ptr<const Read> read, std::exception_ptr error) {
        // Has to come before any use of a member, since this may point to a deleted panel.
        if (!alive) return;
        // Cleared before the refresh() at the end, which would otherwise only set readAgain_ and
        // start nothing.
        reading_ = false;
        // A failed read keeps the rows shown; the next save reads again. Before any arrived
        // it is said, not left as an empty history.
        if (!error) {
          arrive(std::move(read));
        } else if (!loaded_) {
          showUnread(detail::snapshotErrorDescription(error));
        }
        // The flag is reset as it is tested, so one request during a read gives one further read
        // and not an endless chain. This runs after a failed read too.
        if (std::exchange(readAgain_, false)) refresh();
      });
}

void SearchRunsPanel::showUnread(const std::string& sentence) {
  // A repeated failure replaces the old page with the new sentence. removeWidget() only takes the
  // page out of the stack; deleteLater() frees it once control is back in the event loop.
  if (unreadState_) {
    stack_->removeWidget(unreadState_);
    unreadState_->deleteLater();
  }
  unreadState_ = new ContentUnavailable(unreadTitle, "exclamationmark.triangle", QString::fromStdString(sentence),
                                        stack_);
  auto* again = unreadState_->addAction("Try Again", false);
  connect(again, &QPushButton::clicked, this, [this] { refresh(); });
  // Added after the two fixed pages, so taking it out again leaves their indexes 0 and 1 as they
  // were.
  stack_->addWidget(unreadState_);
  stack_->setCurrentWidget(unreadState_);
}

// Takes over a successful read. An error page from before goes first, then the rows are set before
// the page is chosen.
void SearchRunsPanel::arrive(std::shared_ptr<const Read> read) {
  if (unreadState_) {
    stack_->removeWidget(unreadState_);
    unreadState_->deleteLater();
    unreadState_ = nullptr;
  }
  read_ = std::move(read);
  rows_->setLines(read_->lines);
  stack_->setCurrentIndex(read_->entries.empty() ? 0 : 1);
  // Set before the signal, so listeners find the panel's state complete. From here on a failed
  // read keeps the current page.
  loaded_ = true;
  emit loaded();
}

// False while the first read is under way, when the bare list shows, and false on the error page.
bool SearchRunsPanel::showsEmptyState() const { return stack_->currentIndex() == 0; }

std::vector<std::vector<QString>> SearchRunsPanel::rowTexts() const {
  std::vector<std::vector<QString>> out;
  for (const auto& line : rows_->lines()) {
    // Same order as the delegate draws: start time, status, then the notes.
    std::vector<QString> texts{line.started, line.status};
    texts.insert(texts.end(), line.notes.begin(), line.notes.end());
    out.push_back(std::move(texts));
  }
  return out;
}

}  // namespace korvani
