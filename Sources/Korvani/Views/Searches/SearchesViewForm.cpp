#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "Korvani/UI/ElidedText.h"
#include "Korvani/UI/FocusKeeping.h"
#include "Korvani/UI/PlainText.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/ChangedMeanwhileNote.h"
#include "Korvani/Views/Common/EditableBinding.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Searches/PlaceSheet.h"
#include "Korvani/Views/Searches/SearchesView.h"

namespace korvani {

namespace {

constexpr int placeRole = Qt::UserRole + 1;

// The job-titles field: three to eight lines tall, growing with its text.
class TermsField : public QPlainTextEdit {
 public:
  explicit TermsField(QWidget* parent) : QPlainTextEdit(parent) {
    setPlaceholderText("One per line");
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
  }
  QSize sizeHint() const override {
    const int line = fontMetrics().lineSpacing();
    const int lines = std::clamp(document()->blockCount(), 3, 8);
    return {QPlainTextEdit::sizeHint().width(), lines * line + 2 * frameWidth() + 12};
  }
  // As narrow as a plain text field may be: beside the run history the form column is.
  QSize minimumSizeHint() const override { return {QPlainTextEdit::minimumSizeHint().width(), sizeHint().height()}; }
};

// The search's name field: 200 px wide where the form has room, down to 120 where it has not.
class NameField : public QLineEdit {
 public:
  NameField() { setMinimumWidth(120); }
  QSize sizeHint() const override { return QLineEdit::sizeHint().expandedTo(QSize(200, 0)); }
};

// A scope row's text: on one line where the form has room, wrapped where it has not.
class WrappingLabel : public ToneLabel {
 public:
  WrappingLabel(TextStyle style, AppColor tone, QWidget* parent) : ToneLabel(QString(), style, tone, parent) {
    setWordWrap(true);
  }
  QSize sizeHint() const override {
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin() + 1;
    return {width, heightForWidth(width)};
  }
};

// The place rows: as wide as the list at every width, and the list never narrower than a
// row's symbol, radius and chevron with the first letters of the name beside them. (A list
// that only narrows keeps the width it laid its rows out at, which would leave their
// radius column past its edge.)
class PlacesList : public QListWidget {
 public:
  QSize minimumSizeHint() const override {
    QSize hint = QListWidget::minimumSizeHint();
    int row = 0;
    for (int i = 0; i < count(); ++i) {
      if (const QWidget* widget = itemWidget(item(i))) row = std::max(row, widget->minimumSizeHint().width());
    }
    // The name's first letters and its ellipsis.
    const int name = QFontMetrics(Theme::font(TextStyle::body)).horizontalAdvance(QStringLiteral("nn\u2026"));
    hint.setWidth(std::max(hint.width(), row + name + 2 * frameWidth()));
    return hint;
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QListWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) doItemsLayout();
  }
};

// The form's scroll area: never narrower than the form's own minimum, so the column beside it
// (the run history) gives way before the form would scroll sideways.
class FormArea : public QScrollArea {
 public:
  explicit FormArea(QWidget* parent) : QScrollArea(parent) {}

  QSize minimumSizeHint() const override {
    QSize hint = QScrollArea::minimumSizeHint();
    if (const QWidget* page = widget()) {
      const int frame = 2 * frameWidth();
      hint.setWidth(std::max(hint.width(), page->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + frame));
    }
    return hint;
  }

 protected:
  // The scroll area ends the page's layout requests; the splitter hears of a new minimum here.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
};

// The note under a field whose typing was kept over a change saved meanwhile.
ChangedMeanwhileNote* noteFor(BoundField* field, const char* fieldName, std::function<QString(const QString&)> said) {
  auto* note = new ChangedMeanwhileNote(field, std::move(said));
  note->setObjectName(QString(fieldName) + "-changed");
  return note;
}

}  // namespace

SearchDetail::SearchDetail(AppModel& model, PortalLister portals, SheetFactory sheets, QWidget* parent)
    : QWidget(parent), model_(model), portals_(std::move(portals)), sheets_(std::move(sheets)) {
  if (!portals_) portals_ = [] { return PortalRunner::installed(); };
  if (!sheets_) {
    sheets_ = [](std::optional<SearchPlace> editing, std::vector<SearchPlace> existing,
                 std::function<void(const SearchPlace&)> onSave, QWidget* parent) {
      return new PlaceSheet(std::move(editing), std::move(existing), std::move(onSave), parent);
    };
  }
  setAutoFillBackground(true);
  applyAppearance();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QWidget(this);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(16, 10, 10, 10);
  title_ = new ToneLabel(QString(), TextStyle::title3, SystemColor::primary, bar);
  title_->setObjectName("navigation-title");
  // A long title ends in an ellipsis before the bar's buttons.
  ElidedText::apply(title_, QString());
  barLayout->addWidget(title_, 1);
  runHistory_ = new QPushButton("Run History", bar);
  runHistory_->setObjectName("run-history");
  Theme::keepIcon(runHistory_, [](const QColor& c) { return symbolIcon("clock.arrow.circlepath", c); },
                  SystemColor::primary);
  runHistory_->setToolTip("Show what the daily runs did for this search (Ctrl+Alt+H)");
  connect(runHistory_, &QPushButton::clicked, this,
          [this] { model_.setShowingSearchRuns(!model_.isShowingSearchRuns()); });
  barLayout->addWidget(runHistory_);
  layout->addWidget(bar);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  stack_ = new QStackedWidget(splitter);
  stack_->addWidget(new ContentUnavailable("No Selection", "sidebar.right", QString(), stack_));
  formArea_ = new FormArea(stack_);
  formArea_->setWidgetResizable(true);
  formArea_->setFrameShape(QFrame::NoFrame);
  stack_->addWidget(formArea_);
  splitter->addWidget(stack_);
  inspector_ = new QWidget(splitter);
  inspector_->setObjectName("search-runs-inspector");
  inspector_->setMinimumWidth(240);
  inspectorLayout_ = new QVBoxLayout(inspector_);
  inspectorLayout_->setContentsMargins(0, 0, 0, 0);
  splitter->addWidget(inspector_);
  splitter->setStretchFactor(0, 1);
  layout->addWidget(splitter, 1);

  connect(&model_, &AppModel::selectionChanged, this, &SearchDetail::selectionChanged);
  connect(&model_, &AppModel::showingSearchRunsChanged, this, &SearchDetail::refreshInspector);
  connect(&model_, &AppModel::placeSheetChanged, this, &SearchDetail::showPlaceSheet);
  saves_ = model_.container()->observeSaves([this](const StoreSaved& notice) { storeSaved(notice); });
  selectionChanged();
}

SearchDetail::~SearchDetail() {
  if (sheet_) delete sheet_.data();
}

void SearchDetail::applyAppearance() {
  // The appearance is read from around the page: the page's own window colour is the
  // brand background and would keep reporting the appearance it was made for.
  const QPalette around = parentWidget() ? parentWidget()->palette() : QApplication::palette();
  const QColor background = Brand::bg.resolve(Theme::appearance(around), around);
  applyingAppearance_ = true;
  if (palette().color(QPalette::Window) != background) {
    QPalette page = palette();
    page.setColor(QPalette::Window, background);
    setPalette(page);
  }
  applyingAppearance_ = false;
}

void SearchDetail::changeEvent(QEvent* event) {
  const auto type = event->type();
  if (!applyingAppearance_ && (type == QEvent::PaletteChange || type == QEvent::ParentChange)) {
    applyAppearance();
    update();
  }
  QWidget::changeEvent(event);
}

bool SearchDetail::showsNoSelection() const { return stack_->currentIndex() == 0; }

void SearchDetail::selectionChanged() {
  std::shared_ptr<SearchQuery> next;
  std::optional<std::string> unread;
  if (const auto& selected = model_.selection()) {
    try {
      next = model_.mainContext().model<SearchQuery>(*selected);
    } catch (const std::exception& error) {
      unread = error.what();
    }
  }
  if (next && next == query_ && form_) return;
  query_ = next;
  unread_ = unread;
  load();
}

void SearchDetail::load() {
  // Shown again, the titles field holds what it held.
  if (terms_) termText_ = terms_->toPlainText().toStdString();
  if (query_ && isEditable(model_) && loadedFor_ != query_->persistentModelID()) {
    // Shown as stored: terms an assistant wrote with spaces or line breaks stay as they are
    // until the user edits them, so a search that is only looked at is never changed.
    termText_ = SearchRules::termText(query_->terms());
    query_->adoptLegacyLocation();
    loadedFor_ = query_->persistentModelID();
  }
  runHistory_->setEnabled(query_ != nullptr);
  buildForm();
  refreshInspector();
  showPlaceSheet();
}

std::string SearchDetail::termText() const { return terms_ ? terms_->toPlainText().toStdString() : termText_; }

void SearchDetail::setTermText(const std::string& text) {
  if (terms_) {
    // Through the field, as typing goes.
    if (terms_->toPlainText().toStdString() != text) terms_->setPlainText(QString::fromStdString(text));
    return;
  }
  termText_ = text;
  if (!query_ || !isEditable(model_)) return;
  query_->setTerms(SearchRules::normalizedTerms(text));
}

void SearchDetail::buildForm() {
  fields_.clear();
  if (form_) {
    formArea_->takeWidget();
    form_->deleteLater();
    form_ = nullptr;
    terms_ = nullptr;
    locations_ = nullptr;
    placeRows_ = nullptr;
    shownPlaces_.reset();
    portalsSection_ = nullptr;
    portalRows_ = nullptr;
  }
  refreshTitle();
  if (unreadPage_) {
    stack_->removeWidget(unreadPage_);
    unreadPage_->deleteLater();
    unreadPage_ = nullptr;
  }
  if (!query_ && unread_) {
    // A selected search the store could not read is said, not drawn as no selection.
    unreadPage_ = new ContentUnavailable(unreadTitle, "exclamationmark.triangle", QString::fromStdString(*unread_),
                                         stack_);
    stack_->addWidget(unreadPage_);
    stack_->setCurrentWidget(unreadPage_);
    return;
  }
  if (!query_) {
    stack_->setCurrentIndex(0);
    return;
  }
  auto query = query_;
  auto* page = new FormPage;
  form_ = page;

  // Search
  auto* search = page->addSection("Search");
  auto* name = new NameField;
  name->setObjectName("search-name");
  name->setPlaceholderText("Senior data roles");
  auto* nameField = bindControl(name, Binding<std::string>([query] { return query->title(); },
                                                         [query](const std::string& value) { query->setTitle(value); })
                                          .whileEditable(model_));
  fields_.push_back(nameField);
  connect(name, &QLineEdit::textEdited, this, [this] { refreshTitle(); });
  connect(nameField, &BoundField::changed, this, [this] { refreshTitle(); });
  search->addLabeledRow("Name", name);
  search->addRow(noteFor(nameField, "search-name", [](const QString& saved) {
    return "This search changed meanwhile: its name is now " + saved + ".";
  }));
  terms_ = new TermsField(nullptr);
  terms_->setObjectName("search-terms");
  terms_->setPlainText(QString::fromStdString(termText_));
  auto* termsField = bindControl(
      terms_,
      Binding<std::string>([query] { return SearchRules::termText(query->terms()); },
                           [query](const std::string& text) { query->setTerms(SearchRules::normalizedTerms(text)); })
          .whileEditable(model_),
      // The text as typed (or as loaded) stands for the stored terms while it means them.
      [](const std::string& shown, const std::string& saved) {
        return shown == saved || SearchRules::normalizedTerms(shown) == SearchRules::normalizedTerms(saved);
      });
  fields_.push_back(termsField);
  auto* termsRow = new QWidget;
  auto* termsLayout = new QVBoxLayout(termsRow);
  termsLayout->setContentsMargins(0, 0, 0, 0);
  termsLayout->addWidget(new ToneLabel("Job titles", TextStyle::body, SystemColor::primary, termsRow));
  termsLayout->addWidget(terms_);
  termsLayout->addWidget(noteFor(termsField, "search-terms", [](const QString& saved) {
    return "This search changed meanwhile: its job titles are now " + saved + ".";
  }));
  search->addRow(termsRow);

  // Locations
  locations_ = page->addSection("Locations");
  auto* placesHolder = new QWidget;
  placeRows_ = new QVBoxLayout(placesHolder);
  placeRows_->setContentsMargins(0, 0, 0, 0);
  locations_->addRow(placesHolder);
  auto* add = new QPushButton(QString::fromUtf8("Add Location\u2026"));
  add->setObjectName("add-location");
  Theme::keepIcon(add, [](const QColor& c) { return symbolIcon("plus", c); }, SystemColor::primary);
  connect(add, &QPushButton::clicked, this, [this] { model_.setPlaceSheet(PlaceSheetTarget::newPlace()); });
  auto* addRow = new QWidget;
  auto* addLayout = new QHBoxLayout(addRow);
  addLayout->setContentsMargins(0, 0, 0, 0);
  addLayout->addWidget(add);
  addLayout->addStretch(1);
  locations_->addRow(addRow);
  refreshPlaces();

  // Scope
  auto* scope = page->addSection("Scope");
  auto stepperRow = [&](const char* objectName, int low, int high, int step, std::function<std::string(std::int64_t)> label,
                        Binding<std::int64_t> binding, std::function<QString(const QString&)> said) {
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* text = new WrappingLabel(TextStyle::body, SystemColor::primary, row);
    auto* stepper = new QSpinBox(row);
    stepper->setObjectName(objectName);
    stepper->setRange(low, high);
    stepper->setSingleStep(step);
    auto* bound = bindControl(stepper, binding);
    fields_.push_back(bound);
    auto show = [text, label, stepper] { text->setText(QString::fromStdString(label(stepper->value()))); };
    show();
    connect(stepper, &QSpinBox::valueChanged, text, show);
    connect(bound, &BoundField::changed, text, show);
    rowLayout->addWidget(text, 1);
    rowLayout->addWidget(stepper);
    scope->addRow(row);
    scope->addRow(noteFor(bound, objectName, std::move(said)));
  };
  stepperRow("search-age", 1, 90, 1, SearchRules::ageLabel,
             Binding<std::int64_t>([query] { return query->maxAgeDays(); },
                                   [query](const std::int64_t& value) { query->setMaxAgeDays(value); })
                 .whileEditable(model_),
             [](const QString& saved) {
               return "This search changed meanwhile: it now reaches back " + saved + " days the first time.";
             });
  stepperRow("search-limit", 5, 50, 5, SearchRules::limitLabel,
             Binding<std::int64_t>([query] { return query->resultLimit(); },
                                   [query](const std::int64_t& value) { query->setResultLimit(value); })
                 .whileEditable(model_),
             [](const QString& saved) {
               return "This search changed meanwhile: it now takes at most " + saved + " results per portal.";
             });
  auto* enabled = new QCheckBox("Include in the daily run");
  enabled->setObjectName("search-enabled");
  // A switch takes no typing: it always shows what is saved, and a toggle turns that.
  fields_.push_back(bindControl(enabled, Binding<bool>([query] { return query->isEnabled(); },
                                                       [query](const bool& value) { query->setIsEnabled(value); })
                                             .whileEditable(model_)));
  scope->addRow(enabled);
  scope->setFooter(
      "A location, title or portal that has not been searched before is backfilled over this window. After that "
      "the daily run asks each portal only for what appeared since its last successful search, so nothing already "
      "stored is fetched twice.");

  // Portals
  portalsSection_ = page->addSection("Portals");
  auto* portalsHolder = new QWidget;
  portalRows_ = new QVBoxLayout(portalsHolder);
  portalRows_->setContentsMargins(0, 0, 0, 0);
  portalsSection_->addRow(portalsHolder);
  refreshPortals();

  page->sections()->addStretch(1);
  formArea_->setWidget(page);
  formArea_->updateGeometry();
  page->show();
  stack_->setCurrentIndex(1);
}

void SearchDetail::refreshTitle() {
  ElidedText::apply(title_, query_ ? QString::fromStdString(SearchRules::displayTitle(query_->title())) : QString());
}

void SearchDetail::refreshPlaces() {
  if (!placeRows_ || !query_) return;
  const auto places = query_->places();
  // Rows that show what the record holds stay: a save of another field leaves the list
  // with its keyboard focus and current row.
  if (shownPlaces_ == places) return;
  QListWidget* old = placesList();
  // The list made anew keeps the keyboard the old one had.
  QWidget* area = placeRows_->parentWidget();
  if (!places.empty()) FocusKeeping::hold(area, area);
  const int current = old ? old->currentRow() : -1;
  const QString currentID = old && old->currentItem() ? old->currentItem()->data(placeRole).toString() : QString();
  while (QLayoutItem* item = placeRows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  shownPlaces_ = places;
  if (!places.empty()) {
    auto* list = new PlacesList;
    list->setObjectName("places");
    list->setFrameShape(QFrame::NoFrame);
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setStyleSheet(QString());
    // As tall as its rows and as wide as the form: the rows take the list's width, the
    // place's name ends in an ellipsis before its radius.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setResizeMode(QListView::Adjust);
    int height = 0;
    for (const auto& place : places) {
      auto* item = new QListWidgetItem(list);
      item->setData(placeRole, QString::fromStdString(place.id.string()));
      item->setToolTip(PlainText::toolTip(QString::fromStdString(SearchRules::placeHelp(place))));
      auto* row = new QWidget;
      row->setObjectName("place-row");
      row->setAttribute(Qt::WA_TransparentForMouseEvents);
      auto* rowLayout = new QHBoxLayout(row);
      rowLayout->setContentsMargins(4, 4, 4, 4);
      auto* name = new SymbolLabel(QString(), "mappin.and.ellipse", TextStyle::body, SystemColor::primary, row);
      ElidedText::apply(name->textLabel(), QString::fromStdString(place.name));
      rowLayout->addWidget(name, 1);
      auto* radius = new ToneLabel(QString::fromStdString(SearchRules::radiusText(place)), TextStyle::caption,
                                   SystemColor::secondary, row);
      radius->setObjectName("place-radius");
      rowLayout->addWidget(radius);
      auto* chevron = new SymbolLabel(QString(), "chevron.right", TextStyle::caption, SystemColor::tertiary, row);
      chevron->textLabel()->hide();  // a symbol alone: no room kept for a text
      rowLayout->addWidget(chevron);
      item->setSizeHint(QSize(0, row->sizeHint().height()));
      height += row->sizeHint().height();
      list->setItemWidget(item, row);
    }
    list->setFixedHeight(height + 4);
    list->updateGeometry();
    auto placeOf = [this](QListWidgetItem* item) -> std::optional<SearchPlace> {
      if (!item || !query_) return std::nullopt;
      const auto id = item->data(placeRole).toString().toStdString();
      for (const auto& place : query_->places()) {
        if (place.id.string() == id) return place;
      }
      return std::nullopt;
    };
    auto edit = [this, placeOf](QListWidgetItem* item) {
      if (auto place = placeOf(item)) model_.setPlaceSheet(PlaceSheetTarget::edit(*place));
    };
    connect(list, &QListWidget::itemClicked, this, edit);
    // Return on the current row, as a click does.
    connect(list, &QListWidget::itemActivated, this, edit);
    connect(list, &QListWidget::customContextMenuRequested, this, [this, list, placeOf](const QPoint& at) {
      auto place = placeOf(list->itemAt(at));
      if (!place) return;
      QMenu menu(list);
      QAction* remove = menu.addAction("Remove");
      remove->setObjectName("destructive");
      if (menu.exec(list->viewport()->mapToGlobal(at)) == remove) removePlace(*place);
    });
    connect(list->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int start, int end, const QModelIndex&, int row) {
              std::vector<std::size_t> from;
              for (int i = start; i <= end; ++i) from.push_back(static_cast<std::size_t>(i));
              // After the list has finished its own move: the rows are drawn again from the record.
              QTimer::singleShot(0, this, [this, from, row] { movePlaces(from, static_cast<std::size_t>(row)); });
            });
    placeRows_->addWidget(list);
    list->show();
    if (FocusKeeping::heldFor(area) == list) {
      // The same place stays current where it is still there; else the row at its index.
      int row = std::min(current, list->count() - 1);
      for (int i = 0; !currentID.isEmpty() && i < list->count(); ++i) {
        if (list->item(i)->data(placeRole).toString() == currentID) row = i;
      }
      if (row >= 0) list->setCurrentRow(row);
      FocusKeeping::handBack(area, list);
    }
  }
  locations_->setFooter(QString::fromStdString(SearchRules::locationsFooter(!places.empty())));
}

QListWidget* SearchDetail::placesList() const {
  for (int i = 0; placeRows_ && i < placeRows_->count(); ++i) {
    if (auto* list = qobject_cast<QListWidget*>(placeRows_->itemAt(i)->widget())) return list;
  }
  return nullptr;
}

std::vector<std::pair<QString, QString>> SearchDetail::placeRows() const {
  std::vector<std::pair<QString, QString>> rows;
  if (!placeRows_) return rows;
  for (int i = 0; i < placeRows_->count(); ++i) {
    auto* list = qobject_cast<QListWidget*>(placeRows_->itemAt(i)->widget());
    if (!list) continue;
    for (int r = 0; r < list->count(); ++r) {
      QWidget* row = list->itemWidget(list->item(r));
      auto* name = row->findChild<SymbolLabel*>();
      auto* radius = row->findChild<ToneLabel*>("place-radius");
      rows.emplace_back(name ? ElidedText::fullText(name->textLabel()) : QString(), radius ? radius->text() : QString());
    }
  }
  return rows;
}

void SearchDetail::refreshPortals() {
  if (!portalRows_) return;
  while (QLayoutItem* item = portalRows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  portalsLine_ = nullptr;
  shownPortals_.clear();
  std::vector<Portal> portals;
  try {
    portals = portals_();
  } catch (const std::exception&) {
  }
  for (const auto& portal : portals) shownPortals_.push_back(portal.name);
  if (portals.empty()) {
    auto* none = new ToneLabel("No portals are installed with this build.", TextStyle::body, SystemColor::secondary);
    none->setObjectName("no-portals");
    portalRows_->addWidget(none);
    none->show();
    return;
  }
  for (const auto& portal : portals) {
    auto* row = new QWidget;
    row->setObjectName("portal-row");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SymbolLabel(QString::fromStdString(portalDisplayName(portal.name)),
                                      "antenna.radiowaves.left.and.right", TextStyle::body, SystemColor::primary, row));
    layout->addStretch(1);
    auto* state = new ToneLabel(QString::fromStdString(SearchRules::portalState(portal)), TextStyle::caption,
                                SystemColor::secondary, row);
    state->setObjectName("portal-state");
    layout->addWidget(state);
    portalRows_->addWidget(row);
    row->show();
  }
  auto* note = new ToneLabel(SearchRules::portalsNote, TextStyle::caption, SystemColor::secondary);
  note->setObjectName("portals-note");
  note->setWordWrap(true);
  portalRows_->addWidget(note);
  portalsLine_ = note;
  refreshPortalsLine();
  note->show();
}

void SearchDetail::refreshPortalsLine() {
  if (!portalsLine_ || !query_) return;
  const auto line = QString::fromStdString(SearchRules::portalsLine(query_->portals(), shownPortals_));
  if (portalsLine_->text() != line) portalsLine_->setText(line);
}

std::vector<std::pair<QString, QString>> SearchDetail::portalRows() const {
  std::vector<std::pair<QString, QString>> rows;
  if (!portalRows_) return rows;
  for (int i = 0; i < portalRows_->count(); ++i) {
    QWidget* row = portalRows_->itemAt(i)->widget();
    if (!row || row->objectName() != "portal-row") continue;
    auto* name = row->findChild<SymbolLabel*>();
    auto* state = row->findChild<ToneLabel*>("portal-state");
    rows.emplace_back(name ? name->text() : QString(), state ? state->text() : QString());
  }
  return rows;
}

void SearchDetail::refreshInspector() {
  const bool wasShown = inspector_->isVisibleTo(this);
  inspector_->setVisible(model_.isShowingSearchRuns());
  auto* splitter = qobject_cast<QSplitter*>(inspector_->parentWidget());
  if (splitter != nullptr && model_.isShowingSearchRuns() && !wasShown) {
    // The form keeps the width its rows want, where there is room; the history takes the
    // rest, at least its minimum. Narrower, the form wraps its rows down to its own minimum
    // (its scroll area asks the splitter for that) before the history gives way.
    const int total = splitter->width() - splitter->handleWidth();
    const int form = formArea_->widget() != nullptr
                         ? formArea_->widget()->sizeHint().width() + formArea_->verticalScrollBar()->sizeHint().width()
                         : 0;
    const int history = std::max(inspector_->minimumWidth(), std::min(320, total - form));
    splitter->setSizes({std::max(0, total - history), history});
  }
  const std::optional<UUID> id = query_ ? std::optional<UUID>(query_->uuid()) : std::nullopt;
  if (runsPanel_ && query_ && runsPanel_->property("search").toString().toStdString() == id->string()) return;
  if (runsPanel_) {
    inspectorLayout_->removeWidget(runsPanel_);
    runsPanel_->deleteLater();
    runsPanel_ = nullptr;
  }
  if (!query_) return;
  runsPanel_ = new SearchRunsPanel(model_, id, inspector_);
  runsPanel_->show();
  runsPanel_->setProperty("search", QString::fromStdString(id->string()));
  inspectorLayout_->addWidget(runsPanel_);
}

void SearchDetail::showPlaceSheet() {
  const auto& target = model_.placeSheet();
  if (!target) {
    if (sheet_) sheet_->reject();
    return;
  }
  if (sheet_ || !query_) return;
  std::weak_ptr<SearchQuery> weak = query_;
  sheet_ = sheets_(target->place(), query_->places(),
                   [this](const SearchPlace& place) { savePlace(place); }, this);
  sheet_->setWindowModality(Qt::WindowModal);
  // Shown, but not usable, once the app has begun to quit.
  sheet_->setEnabled(isEditable(model_));
  connect(sheet_, &QDialog::finished, this, [this] {
    if (sheet_) sheet_->deleteLater();
    sheet_ = nullptr;
    model_.setPlaceSheet(std::nullopt);
  });
  sheet_->open();
}

void SearchDetail::savePlace(const SearchPlace& place) {
  if (!query_ || !isEditable(model_)) return;
  query_->upsert(place);
  refreshPlaces();
}

void SearchDetail::removePlace(const SearchPlace& place) {
  if (!query_ || !isEditable(model_)) return;
  query_->remove(place);
  refreshPlaces();
}

void SearchDetail::movePlaces(const std::vector<std::size_t>& from, std::size_t to) {
  if (query_ && isEditable(model_)) query_->setPlaces(SearchRules::moved(query_->places(), from, to));
  // Drawn again in any case: a dropped move puts the rows back where the record has them.
  shownPlaces_.reset();
  refreshPlaces();
}

void SearchDetail::storeSaved(const StoreSaved& notice) {
  if (!notice.entities.count(SearchQuery::entityDescription().name)) return;
  if (!query_) {
    selectionChanged();
    return;
  }
  std::shared_ptr<SearchQuery> current;
  try {
    current = model_.mainContext().model<SearchQuery>(query_->persistentModelID());
  } catch (const std::exception&) {
    // Not read is not deleted: the form stays as it is, with what the user typed.
    return;
  }
  if (!current || current != query_) {
    // Deleted (here or by an assistant), or replaced: show what the selection names now.
    query_.reset();
    selectionChanged();
    return;
  }
  refreshTitle();
  reloadFields();
  refreshPortalsLine();
  if (!sheet_) refreshPlaces();
}

void SearchDetail::reloadFields() {
  if (!query_ || !form_) return;
  for (const auto& field : fields_) {
    if (field) field->saved();
  }
}

}  // namespace korvani
