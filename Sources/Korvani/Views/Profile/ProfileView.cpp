/*
 * Shows the profile page, where documents are dropped, listed and built into a profile, and a card
 * that sums the profile up. The drop zone and the file dialog both hand their paths to the
 * documents controller. Signals from the model, the run coordinator, the controller and the
 * notices, and each save of the store, lead back to refresh(), which reads the profile again and
 * sets the panels from it. The card refreshes itself in the same way. Both keep the last profile
 * when a read fails and show an error pane only if none was shown before.
 */
#include "Korvani/Views/Profile/ProfileView.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvani/UI/FocusRing.h"
#include "Korvani/UI/PlainText.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Profile/ProfileSymbols.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

using profileui::RoundedPanel;
using profileui::StyledText;
using profileui::SymbolButton;

namespace {

// Takes `pane` away unless it says `failure` (the store's sentence) already; then, for a
// failure, makes the pane that says the profile could not be read. Its Try Again reads the
// profile again in every view of it. Returns whether a pane was made.
bool replaceUnreadPane(ContentUnavailable*& pane, const std::optional<std::string>& failure, QWidget* parent) {
  const QString sentence = failure ? QString::fromStdString(*failure) : QString();
  // A failure that lasts over several refreshes keeps its pane as long as the sentence is the
  // same; a new sentence or a successful read takes it away.
  if (pane && (!failure || pane->property("sentence").toString() != sentence)) {
    // A stack is told to let go of the pane. In a plain layout the pane drops out by itself when
    // it is deleted.
    if (auto* stack = qobject_cast<QStackedWidget*>(pane->parentWidget())) stack->removeWidget(pane);
    // Hidden at once because deletion waits for the event loop. It has to wait, as a click on the
    // pane's own button can lead here.
    pane->hide();
    pane->deleteLater();
    pane = nullptr;
  }
  if (!failure || pane) return false;
  pane = new ContentUnavailable(profileUnreadTitle, "exclamationmark.triangle", sentence, parent);
  pane->setObjectName("profile-unread");
  pane->setProperty("sentence", sentence);
  auto* again = pane->addAction("Try Again", true);
  QObject::connect(again, &QPushButton::clicked, pane, [] { ProfileNotices::shared().announce(); });
  return true;
}

}  // namespace

// ---- drop zone ----

DropZone::DropZone(QWidget* parent) : QWidget(parent) {
  setAcceptDrops(true);
  setCursor(Qt::PointingHandCursor);
  setToolTip("Choose one or more CVs or cover letters");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 32, 16, 32);
  layout->setSpacing(8);
  // The texts take the zone's whole width (centred within it), so they wrap where the zone
  // ends and are given the height of every line; a centred layout would squeeze them to
  // the width of their hint and cut the second line off.
  symbol_ = new profileui::SymbolView("doc.text", 30, SystemColor::secondary, this);
  layout->addWidget(symbol_, 0, Qt::AlignHCenter);
  spinner_ = new profileui::Spinner(16, this);
  spinner_->hide();
  layout->addWidget(spinner_, 0, Qt::AlignHCenter);
  headline_ = new StyledText(ProfileDocuments::dropPrompt, TextStyle::headline, SystemColor::primary, this);
  headline_->setAlignment(Qt::AlignHCenter);
  headline_->setWraps(true);
  layout->addWidget(headline_);
  auto* detail = new StyledText(ProfileDocuments::dropDetail, TextStyle::caption, SystemColor::secondary, this);
  detail->setAlignment(Qt::AlignHCenter);
  detail->setWraps(true);
  layout->addWidget(detail);
  profileui::gridProbe(this, "dropzone", "profile", "lead");
  // Its headline and caption wrap; the zone grows with them instead of cutting them off.
  Theme::keepHeightForWidth(this);
}

// Swaps the symbol for the spinner and the prompt for the activity, and disables the zone until it
// is called with false. The highlight of a drag under way is cleared, since a busy zone refuses
// the drop.
void DropZone::setBusy(bool busy, const QString& activity) {
  busy_ = busy;
  symbol_->setVisible(!busy);
  spinner_->setVisible(busy);
  headline_->setText(busy ? activity : QString(ProfileDocuments::dropPrompt));
  setEnabled(!busy);
  if (busy) setDropTarget(false);
}

QString DropZone::prompt() const { return headline_->text(); }

// Shared by drag enter and drop, so both go by one rule. Any list of URLs that is not empty passes
// here; files() later leaves out those that are not local.
bool DropZone::accepts(bool busy, const QList<QUrl>& urls) { return !busy && !urls.isEmpty(); }

// Keeps local files and skips the rest: a web link and two files on disk give two paths. The
// result can be empty.
std::vector<std::filesystem::path> DropZone::files(const QList<QUrl>& urls) {
  std::vector<std::filesystem::path> out;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString local = url.toLocalFile();
    if (local.isEmpty()) continue;
    out.emplace_back(local.toStdString());
  }
  return out;
}

void DropZone::setDropTarget(bool target) {
  if (isDropTarget_ == target) return;
  isDropTarget_ = target;
  update();
}

void DropZone::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 12, 12);
  painter.fillPath(shape, (isDropTarget_ ? Palette::accent.opacity(0.12) : SystemColor::quaternaryFill).resolve(this));
  QPen pen((isDropTarget_ ? Palette::accent : SystemColor::secondary.opacity(0.3)).resolve(this), 2);
  pen.setDashPattern({3, 3});  // 6-point dashes for a 2-point pen
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The pen is 2 wide and lies half on each side of its path, so the border moves in by 1 and its
  // radius falls from 12 to 11. That keeps the dashes inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
}

// The click counts on release and only inside the zone, so a press can be called off by moving
// away before letting go.
void DropZone::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled()) {
    emit clicked();
  }
  QWidget::mouseReleaseEvent(event);
}

// Qt delivers the drop only to a widget that accepted the drag, so this decides early, and the
// highlight is set only for a drag that can be taken.
void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  if (data == nullptr || !data->hasUrls() || !accepts(busy_, data->urls())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  setDropTarget(true);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event) {
  setDropTarget(false);
  QWidget::dragLeaveEvent(event);
}

// The highlight is cleared first, as no leave event follows a drop. The data is checked again
// because work may have started since the drag came in.
void DropZone::dropEvent(QDropEvent* event) {
  setDropTarget(false);
  const QMimeData* data = event->mimeData();
  if (data == nullptr || !data->hasUrls() || !accepts(busy_, data->urls())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  emit dropped(files(data->urls()));
}

// The colours are resolved in paintEvent(), so a repaint is enough to follow a new palette.
void DropZone::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) update();
}

// ---- the page ----

namespace {

// Returns at once: open() shows the dialog without blocking, and done runs later, only if files
// were chosen. The dialog deletes itself on closing. Whatever done captures must still be valid by
// then, or be guarded by the caller.
void openFileDialog(QWidget* parent, std::function<void(std::vector<std::filesystem::path>)> done) {
  // Documents live under the home folder, never in the folder the app was started from.
  auto* dialog = new QFileDialog(parent, "Add Documents", QDir::homePath());
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilters({ProfileDocuments::pickerFilter, "All files (*)"});
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done](const QStringList& chosen) {
    std::vector<std::filesystem::path> files;
    for (const QString& file : chosen) files.emplace_back(file.toStdString());
    done(std::move(files));
  });
  dialog->open();
}


// A document's row: its name on one line, shortened in the middle so the extension stays
// visible, the folder of its file beneath (files of one name are told apart by it), and a
// button that removes it.
struct DocumentRow {
  QWidget* row;
  SymbolButton* remove;
};

StyledText* oneLine(const QString& text, TextStyle style, AppColor tone, QWidget* parent) {
  auto* label = new StyledText(text, style, tone, parent);
  // The ignored width hint lets the label shrink below the length of its text, down to 40, instead
  // of widening the row.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setMinimumWidth(40);
  // Made from the full text, since the label keeps only the shortened one. The cut is made at a
  // fixed width of 420, whatever width the row gets.
  label->setToolTip(PlainText::toolTip(text));
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, 420));
  return label;
}

QString folderOf(const std::string& path) {
  return QString::fromStdString(ProfileDocuments::folderText(path, QDir::homePath().toStdString()));
}

// The row belongs to parent, but the caller has to put it into a layout and connect the button,
// because pending documents are removed by id and stored ones by position.
DocumentRow documentRow(QWidget* parent, const QString& name, const QString& folder, const QString& removeName,
                        const QString& removeTip) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new profileui::SymbolView("doc.text", 14, SystemColor::primary, row));
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(0);
  texts->addWidget(oneLine(name, TextStyle::body, SystemColor::primary, row));
  if (!folder.isEmpty()) {
    auto* where = oneLine(folder, TextStyle::caption, SystemColor::secondary, row);
    where->setObjectName("document-folder");
    texts->addWidget(where);
  }
  layout->addLayout(texts, 1);
  auto* remove = new SymbolButton(removeName, "xmark", SymbolButton::Look::plain, row);
  remove->setIconOnly(true);
  remove->setToolTip(removeTip);
  layout->addWidget(remove);
  return {row, remove};
}
}  // namespace

// Creates the panels once, for setup and for the profile page alike; refresh() then shows, hides
// and fills them. The controller is a child of the page and goes with it.
ProfilePage::ProfilePage(AppModel& model, bool isSetup, ProfileDocumentsController::Services services,
                         QWidget* parent)
    : QWidget(parent),
      model_(model),
      isSetup_(isSetup),
      controller_(new ProfileDocumentsController(model, std::move(services), this)),
      picker_(openFileDialog) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(8);

  addDocuments_ = new QAction("Add Documents", this);
  addDocuments_->setToolTip("Add CVs or cover letters to your profile");
  // The icon is drawn in one fixed colour, so it has to be made again when the appearance changes.
  Theme::followAppearance(this, [this] {
    addDocuments_->setIcon(ProfileSymbols::icon("square.and.arrow.down", Theme::resolveAround(SystemColor::primary, this)));
  });
  connect(addDocuments_, &QAction::triggered, this, &ProfilePage::chooseFiles);
  // Setup gets no tool button; there the drop zone and the buttons in the panels open the file
  // dialog.
  if (!isSetup_) {
    auto* toolRow = new QHBoxLayout;
    toolRow->addStretch(1);
    auto* tool = new QToolButton(this);
    tool->setDefaultAction(addDocuments_);
    tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tool->setAutoRaise(true);
    toolRow->addWidget(tool);
    outer->addLayout(toolRow);
  }

  // Created without a parent. It gets one near the end, from the scroll area in setup and from the
  // outer layout otherwise.
  documents_ = new QWidget;
  auto* column = new QVBoxLayout(documents_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  profileui::gridArea(documents_, "profile", 0);

  // Documents waiting to be built.
  pending_ = new RoundedPanel(12, SystemColor::quaternaryFill, documents_);
  auto* panel = new QVBoxLayout(pending_);
  panel->setContentsMargins(16, 16, 16, 16);
  panel->setSpacing(12);
  panel->addWidget(new StyledText("Documents to include", TextStyle::headline, SystemColor::primary, pending_));
  pendingRows_ = new QVBoxLayout;
  pendingRows_->setSpacing(6);
  panel->addLayout(pendingRows_);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  addMoreFiles_ = new SymbolButton("Add more files", "plus", SymbolButton::Look::standard, pending_);
  connect(addMoreFiles_, &QPushButton::clicked, this, &ProfilePage::chooseFiles);
  actions->addWidget(addMoreFiles_);
  actions->addStretch(1);
  busyRow_ = new QWidget(pending_);
  auto* busyLayout = new QHBoxLayout(busyRow_);
  busyLayout->setContentsMargins(0, 0, 0, 0);
  busyLayout->setSpacing(6);
  busyLayout->addWidget(new profileui::Spinner(14, busyRow_));
  busyText_ = new StyledText("", TextStyle::caption, SystemColor::secondary, busyRow_);
  busyLayout->addWidget(busyText_);
  actions->addWidget(busyRow_);
  buildButton_ = new SymbolButton("Build Profile", "sparkles", SymbolButton::Look::prominent, pending_);
  connect(buildButton_, &QPushButton::clicked, controller_, &ProfileDocumentsController::buildProfile);
  actions->addWidget(buildButton_);
  panel->addLayout(actions);
  column->addWidget(pending_);

  dropZone_ = new DropZone(documents_);
  connect(dropZone_, &DropZone::clicked, this, &ProfilePage::chooseFiles);
  connect(dropZone_, &DropZone::dropped, this,
          [this](std::vector<std::filesystem::path> files) { controller_->load(files); });
  column->addWidget(dropZone_);

  // The documents the profile keeps, each of which the user can remove.
  stored_ = new RoundedPanel(12, SystemColor::quaternaryFill, documents_);
  stored_->setObjectName("stored-documents");
  auto* storedPanel = new QVBoxLayout(stored_);
  storedPanel->setContentsMargins(16, 16, 16, 16);
  storedPanel->setSpacing(12);
  storedPanel->addWidget(new StyledText(ProfileDocuments::storedTitle, TextStyle::headline, SystemColor::primary, stored_));
  storedRows_ = new QVBoxLayout;
  storedRows_->setSpacing(6);
  storedPanel->addLayout(storedRows_);
  auto* storedNote = new StyledText(ProfileDocuments::storedNote, TextStyle::caption, SystemColor::secondary, stored_);
  storedNote->setWraps(true);
  storedPanel->addWidget(storedNote);
  column->addWidget(stored_);
  // What the last update did, said once it is stored.
  updateLine_ = new StyledText("", TextStyle::caption, SystemColor::secondary, documents_);
  updateLine_->setObjectName("update-line");
  updateLine_->setWraps(true);
  updateLine_->hide();
  column->addWidget(updateLine_);

  // Setup only: what the build extracted.
  summary_ = new QWidget(documents_);
  auto* summaryColumn = new QVBoxLayout(summary_);
  summaryColumn->setContentsMargins(0, 0, 0, 0);
  summaryColumn->setSpacing(16);
  summaryGrid_ = new QGridLayout;
  summaryGrid_->setHorizontalSpacing(16);
  summaryGrid_->setVerticalSpacing(8);
  summaryGrid_->setColumnStretch(1, 1);
  summaryColumn->addLayout(summaryGrid_);
  summaryColumn->addWidget(profileui::divider(Qt::Horizontal, summary_));
  countsGrid_ = new QGridLayout;
  countsGrid_->setHorizontalSpacing(16);
  countsGrid_->setVerticalSpacing(8);
  countsGrid_->setColumnStretch(1, 1);
  summaryColumn->addLayout(countsGrid_);
  auto* note = new StyledText("Check it over on the Profile page later. Only these values are what the scorer sees.",
                              TextStyle::caption, SystemColor::secondary, summary_);
  note->setWraps(true);
  summaryColumn->addWidget(note);
  column->addWidget(summary_);
  addMoreDocuments_ = new SymbolButton("Add more documents", "plus", SymbolButton::Look::standard, documents_);
  connect(addMoreDocuments_, &QPushButton::clicked, this, &ProfilePage::chooseFiles);
  column->addWidget(addMoreDocuments_, 0, Qt::AlignLeft);

  // Setup scrolls on its own, and the stretch keeps the panels at the top when there is room to
  // spare. On the profile page the documents are placed directly in the outer layout.
  if (isSetup_) {
    column->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A Tab stop, for the keys that scroll it, that the style draws no focus mark for.
    FocusRing::attach(scroll);
    scroll->setWidget(documents_);
    outer->addWidget(scroll);
  } else {
    outer->addWidget(documents_);
  }

  // Apart from errors, all of these end in refresh(). Several can fire for one event, so refresh()
  // must cope with being called again when nothing is new.
  connect(controller_, &ProfileDocumentsController::errorChanged, this, &ProfilePage::showError);
  connect(controller_, &ProfileDocumentsController::readingChanged, this, &ProfilePage::refresh);
  connect(&model_, &AppModel::pendingProfileDocumentsChanged, this, &ProfilePage::refresh);
  connect(&model_, &AppModel::activityChanged, this, &ProfilePage::refresh);
  connect(&model_.runCoordinator(), &RunCoordinator::activeChanged, this, &ProfilePage::refresh);
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, &ProfilePage::refresh);
  connect(&ProfileNotices::shared(), &ProfileNotices::profileChanged, this, &ProfilePage::refresh);
  // The observer is a plain callback and no Qt connection, so deleting the page does not cut it by
  // itself. The guarded pointer makes a late call do nothing.
  QPointer<ProfilePage> guard(this);
  saves_ = model_.container()->observeSaves([guard](const StoreSaved&) {
    if (guard) guard->refresh();
  });
  // Comes last, because it touches the widgets made above.
  refresh();
}

ProfilePage::~ProfilePage() = default;

QWidget* ProfilePage::pendingPanel() const { return pending_; }
QWidget* ProfilePage::summaryPanel() const { return summary_; }
std::vector<QString> ProfilePage::pendingNames() const { return pendingNames_; }

// Gives null for an index without a row, so callers must check the result.
QAbstractButton* ProfilePage::removeButton(std::size_t index) const {
  return index < removeButtons_.size() ? removeButtons_[index] : nullptr;
}

QWidget* ProfilePage::storedPanel() const { return stored_; }

QAbstractButton* ProfilePage::removeStoredButton(std::size_t index) const {
  return index < removeStoredButtons_.size() ? removeStoredButtons_[index] : nullptr;
}

QLabel* ProfilePage::updateLine() const { return updateLine_; }

// Does nothing while the model is busy. The picker may answer long after this returns, when the
// page could be gone, so its callback holds a guarded pointer to the controller and drops the
// files if that has been deleted.
void ProfilePage::chooseFiles() {
  if (model_.isBusy() || !picker_) return;
  QPointer<ProfileDocumentsController> controller(controller_);
  picker_(this, [controller](std::vector<std::filesystem::path> files) {
    if (controller) controller->load(files);
  });
}

// Works out the page from the model, the controller and the profile on every call, so callers need
// not say what has changed. The two lists of rows are compared first and rebuilt only if they
// differ.
void ProfilePage::refresh() {
  auto read = model_.readProfile();
  // A failed read keeps the profile shown. Before one was shown it is said in the panel's
  // place, and nothing offers to build a new profile over the one that could not be read.
  if (read.failure && shownProfile_) {
    read = {shownProfile_, std::nullopt};
  } else if (!read.failure) {
    // A successful read without a profile counts too. It clears shownProfile_, so a deletion is
    // shown at once, and a failure after it brings up the pane.
    shownProfile_ = read.profile;
  }
  // A new pane goes to index 0, above the panels. If the same failure is already on show, nothing
  // is inserted a second time.
  if (replaceUnreadPane(unreadState_, read.failure, documents_)) {
    static_cast<QVBoxLayout*>(documents_->layout())->insertWidget(0, unreadState_);
  }
  // Taken from the pane and not from the call above, which returns false when an earlier pane is
  // still standing.
  const bool unread = unreadState_ != nullptr;
  const auto& profile = read.profile;
  const bool built = ProfileDocuments::isBuiltFromDocuments(profile.get());
  const bool reading = controller_->isReading();
  // Reading documents counts as busy as well, and its text goes before the model's own activity.
  const bool busy = model_.isBusy() || reading;
  const QString activity =
      reading ? QString(ProfileDocumentsController::readingText) : QString::fromStdString(model_.activity());
  const auto& pending = model_.pendingProfileDocuments();
  const auto stored = profile ? ProfileDocuments::storedDocuments(*profile) : std::vector<ProfileDocument>{};
  shown_ = ProfileDocuments::content(!pending.empty(), built, isSetup_, !stored.empty());
  if (unread) shown_.dropZone = false;

  // This runs on every save and every change of activity. Replacing the rows each time could take
  // a remove button away between press and release, so they are rebuilt only for a different list.
  if (pending != shownPending_) rebuildPending();
  pending_->setVisible(shown_.pending);
  pending_->setEnabled(!busy);
  buildButton_->setText(QString::fromStdString(ProfileDocuments::buildTitle(built)));
  // The button and the busy row take turns: while work runs, the spinner and its text stand in the
  // button's place. With an unread profile and no work running, neither is shown.
  buildButton_->setVisible(!busy && !unread);
  busyRow_->setVisible(busy);
  busyText_->setText(activity);

  dropZone_->setVisible(shown_.dropZone);
  dropZone_->setBusy(busy, activity);

  summary_->setVisible(shown_.summary);
  // The profile can be null here, and updateSummary() reads it without a check.
  if (shown_.summary && profile) updateSummary(profile.get());
  addMoreDocuments_->setVisible(shown_.addMore);
  addMoreDocuments_->setEnabled(!busy);
  addDocuments_->setEnabled(!busy);

  std::vector<QString> names;
  std::vector<QString> folders;
  for (const auto& document : stored) {
    names.push_back(QString::fromStdString(document.name));
    folders.push_back(folderOf(document.path));
  }
  // Compared by what the rows display. Name and folder are both needed, since replacing a file by
  // another of the same name from a different folder changes only the folder.
  if (names != storedNames_ || folders != storedFolders_) rebuildStored(stored);
  stored_->setVisible(shown_.stored);
  stored_->setEnabled(!busy);
  const std::string update = ProfileNotices::shared().lastUpdate(model_);
  updateLine_->setText(QString::fromStdString(update));
  // An update text is held back when there is no profile, for example after it was deleted.
  updateLine_->setVisible(!update.empty() && profile != nullptr);
}

// takeAt() hands over the layout item but does not delete its widget, so both have to go. The
// widget is deleted later, not at once, because a click on its own button may have led here.
void ProfilePage::rebuildStored(const std::vector<ProfileDocument>& documents) {
  while (QLayoutItem* item = storedRows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  removeStoredButtons_.clear();
  storedNames_.clear();
  storedFolders_.clear();
  for (std::size_t index = 0; index < documents.size(); ++index) {
    const QString name = QString::fromStdString(documents[index].name);
    const QString folder = folderOf(documents[index].path);
    const auto [row, remove] =
        documentRow(stored_, name, folder, "Remove from profile", "Remove " + name + " from your profile");
    // The button passes on its position, so the rows must follow the order of the stored
    // documents. A rebuild renews the positions: when the first of three documents is removed, the
    // former second one gets index 0.
    connect(remove, &QPushButton::clicked, this, [this, index] { controller_->removeStored(index); });
    storedRows_->addWidget(row);
    removeStoredButtons_.push_back(remove);
    storedNames_.push_back(name);
    storedFolders_.push_back(folder);
  }
}

void ProfilePage::rebuildPending() {
  while (QLayoutItem* item = pendingRows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  removeButtons_.clear();
  pendingNames_.clear();
  pendingFolders_.clear();
  // Kept as the list that refresh() compares with, so the next call with the same documents leaves
  // the rows alone.
  shownPending_ = model_.pendingProfileDocuments();
  for (const auto& document : shownPending_) {
    const QString name = QString::fromStdString(document.name);
    const QString folder = folderOf(document.path);
    pendingFolders_.push_back(folder);
    const auto [row, remove] = documentRow(pending_, name, folder, "Remove document", "Remove document");
    const UUID id = document.id;
    // Removes by id and not by position, so the button still means the same document if others
    // before it are gone.
    connect(remove, &QPushButton::clicked, this, [this, id] { controller_->remove(id); });
    pendingRows_->addWidget(row);
    removeButtons_.push_back(remove);
    pendingNames_.push_back(name);
  }
}

// Needs a profile that is not null. Both grids are emptied first, because adding to a cell that is
// in use would lay the new label over the old one.
void ProfilePage::updateSummary(const Profile* profile) {
  auto clear = [](QGridLayout* grid) {
    while (QLayoutItem* item = grid->takeAt(0)) {
      if (QWidget* widget = item->widget()) widget->deleteLater();
      delete item;
    }
  };
  clear(summaryGrid_);
  clear(countsGrid_);
  const std::pair<const char*, std::string> values[] = {
      {"Name", profile->name()}, {"Title", profile->headline()}, {"Location", profile->location()}};
  int row = 0;
  for (const auto& [label, value] : values) {
    summaryGrid_->addWidget(new StyledText(label, TextStyle::body, SystemColor::secondary, summary_), row, 0);
    // An empty value shows as "Not found" in a weaker tone, so the row keeps both its cells and
    // summaryRows() still reports it.
    auto* shown = value.empty() ? new StyledText("Not found", TextStyle::body, SystemColor::tertiary, summary_)
                                : new StyledText(QString::fromStdString(value), TextStyle::body, SystemColor::primary,
                                                 summary_);
    shown->setWraps(true);
    summaryGrid_->addWidget(shown, row, 1);
    ++row;
  }
  const auto counts = ProfileDocuments::counts(*profile);
  const std::pair<const char*, std::size_t> numbers[] = {{"Skills", counts.skills},
                                                         {"Experience", counts.experience},
                                                         {"Education", counts.education},
                                                         {"Languages", counts.languages}};
  row = 0;
  QFont digits = Theme::font(TextStyle::body);
  digits.setStyleHint(QFont::TypeWriter);
  for (const auto& [label, count] : numbers) {
    countsGrid_->addWidget(new StyledText(label, TextStyle::body, SystemColor::secondary, summary_), row, 0);
    // Written in the default locale, so 1234 shows as 1,234 in US English.
    auto* number = new StyledText(QLocale().toString(static_cast<qulonglong>(count)), TextStyle::body,
                                  SystemColor::primary, summary_);
    countsGrid_->addWidget(number, row, 1);
    ++row;
  }
}

// Reads the texts back from the labels, with the name, title and location first and the counts
// after them.
std::vector<std::pair<QString, QString>> ProfilePage::summaryRows() const {
  std::vector<std::pair<QString, QString>> rows;
  for (QGridLayout* grid : {summaryGrid_, countsGrid_}) {
    // A QGridLayout does not lower its row count when items are taken out, so a row may have no
    // items and is skipped.
    for (int r = 0; r < grid->rowCount(); ++r) {
      auto* label = grid->itemAtPosition(r, 0);
      auto* value = grid->itemAtPosition(r, 1);
      if (label == nullptr || value == nullptr) continue;
      auto* l = qobject_cast<QLabel*>(label->widget());
      auto* v = qobject_cast<QLabel*>(value->widget());
      if (l != nullptr && v != nullptr) rows.emplace_back(l->text(), v->text());
    }
  }
  return rows;
}

// Creates the alert on the first error and uses it again for later ones. An error that arrives
// while it is open replaces the text in place, and an error that has been cleared hides it.
void ProfilePage::showError() {
  const auto& error = controller_->error();
  if (!error) {
    if (alert_ != nullptr) alert_->hide();
    return;
  }
  if (alert_ == nullptr) {
    alert_ = new QMessageBox(QMessageBox::Warning, ProfileDocuments::alertTitle, "", QMessageBox::Ok, this);
    alert_->setWindowModality(Qt::WindowModal);
    // Closing the alert clears the error in the controller, which would otherwise go on holding
    // one that the user has dismissed.
    connect(alert_, &QMessageBox::finished, this, [this] { controller_->setError(std::nullopt); });
  }
  alert_->setText(ProfileDocuments::alertTitle);
  alert_->setInformativeText(QString::fromStdString(*error));
  PlainText::keepLiteral(*alert_);  // the agent's or the file's words, never markup
  if (!alert_->isVisible()) alert_->open();
}

// ---- summary card ----

ProfileSummary::ProfileSummary(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setWindowTitle("Profile");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  outer->addWidget(stack_);

  auto* scroll = new QScrollArea(stack_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* column = new QWidget;
  profileui::gridArea(column, "profile-summary", 20);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  name_ = new StyledText("", TextStyle::title2, QFont::DemiBold, SystemColor::primary, column);
  name_->setWraps(true);
  layout->addWidget(name_);
  headline_ = new StyledText("", TextStyle::body, SystemColor::secondary, column);
  headline_->setWraps(true);
  layout->addWidget(headline_);
  location_ = new QWidget(column);
  auto* locationRow = new QHBoxLayout(location_);
  locationRow->setContentsMargins(0, 0, 0, 0);
  locationRow->setSpacing(4);
  locationRow->addWidget(new profileui::SymbolView("mappin.and.ellipse", 12, SystemColor::secondary, location_));
  locationText_ = new StyledText("", TextStyle::caption, SystemColor::secondary, location_);
  locationRow->addWidget(locationText_, 1);
  layout->addWidget(location_);
  layout->addStretch(1);
  scroll->setWidget(column);
  // The order of the pages matters: 0 is the profile and 1 the empty state, and refresh() and
  // showsEmptyState() use these numbers. The unread pane is added behind them when it is needed.
  stack_->addWidget(scroll);

  stack_->addWidget(new profileui::UnavailablePane("No Profile Yet", "person.text.rectangle",
                                                   "Add a CV on the right to build one.", stack_));

  connect(&ProfileNotices::shared(), &ProfileNotices::profileChanged, this, &ProfileSummary::refresh);
  QPointer<ProfileSummary> guard(this);
  saves_ = model_.container()->observeSaves([guard](const StoreSaved&) {
    if (guard) guard->refresh();
  });
  refresh();
}

ProfileSummary::~ProfileSummary() = default;

void ProfileSummary::refresh() {
  const auto read = model_.readProfile();
  // A failed read is no deletion: a profile shown stays. Before one was shown it is said,
  // never drawn as "No Profile Yet".
  if (read.failure && showsProfile_) return;
  // A successful read removes the pane in this call, which leaves unreadState_ null, so the code
  // below goes on to the profile.
  if (replaceUnreadPane(unreadState_, read.failure, stack_)) stack_->addWidget(unreadState_);
  if (unreadState_) {
    stack_->setCurrentWidget(unreadState_);
    return;
  }
  auto profile = read.profile;
  // Changed only by a successful read. It returns to false when the profile is gone, so a failure
  // after a deletion is shown and not passed over.
  showsProfile_ = profile != nullptr;
  if (!profile) {
    stack_->setCurrentIndex(1);
    return;
  }
  stack_->setCurrentIndex(0);
  // An empty name is replaced by a fixed wording in a weaker tone; namePlaceholder_ records that
  // the text does not come from the profile.
  namePlaceholder_ = profile->name().empty();
  name_->setText(namePlaceholder_ ? QString("Unnamed profile") : QString::fromStdString(profile->name()));
  name_->setTone(namePlaceholder_ ? SystemColor::secondary : SystemColor::primary);
  headline_->setText(QString::fromStdString(profile->headline()));
  // Hidden when empty and not left blank, so the layout closes the gap.
  headline_->setVisible(!profile->headline().empty());
  locationText_->setText(QString::fromStdString(profile->location()));
  location_->setVisible(!profile->location().empty());
}

bool ProfileSummary::showsEmptyState() const { return stack_->currentIndex() == 1; }
QString ProfileSummary::nameText() const { return name_->text(); }
// Answers for the card itself, whether or not it is on screen. The result is also empty while
// another page of the stack is in front, because the stack hides the page that holds this label.
QString ProfileSummary::headlineText() const { return headline_->isVisibleTo(this) ? headline_->text() : QString(); }
QString ProfileSummary::locationText() const {
  return location_->isVisibleTo(this) ? locationText_->text() : QString();
}

}  // namespace korvani
