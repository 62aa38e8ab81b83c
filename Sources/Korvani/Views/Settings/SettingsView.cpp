#include "Korvani/Views/Settings/SettingsView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Korvani/Views/Common/EditableBinding.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/UI/FocusRing.h"
#include "Korvani/UI/WindowBehavior.h"
#include "Korvani/UI/WindowPlacement.h"
#include "Korvani/Views/Settings/MCPSettings.h"
#include "Korvani/Views/Settings/UpdateSettings.h"
#include "Korvani/Store/SettingsStore.h"

namespace korvani {

const std::vector<SettingsTab>& SettingsTabs::allCases() {
  static const std::vector<SettingsTab> cases{SettingsTab::general, SettingsTab::agent, SettingsTab::mcp,
                                              SettingsTab::updates};
  return cases;
}

std::string SettingsTabs::label(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general: return "General";
    case SettingsTab::agent: return "AI agent";
    case SettingsTab::mcp: return "MCP";
    case SettingsTab::updates: return "Updates";
  }
  return {};
}

std::string SettingsTabs::symbol(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general: return "gearshape";
    case SettingsTab::agent: return "brain";
    case SettingsTab::mcp: return "powerplug.portrait";
    case SettingsTab::updates: return "arrow.down.circle";
  }
  return {};
}

namespace {

// A tab's page that asks for no height while another tab is shown.
class TabPage : public QWidget {
 public:
  QSize sizeHint() const override { return isHidden() ? QSize(QWidget::sizeHint().width(), 0) : QWidget::sizeHint(); }
  QSize minimumSizeHint() const override {
    return isHidden() ? QSize(QWidget::minimumSizeHint().width(), 0) : QWidget::minimumSizeHint();
  }
};

}  // namespace

SettingsView::SettingsView(AppModel& model, MCPListener& listener, UpdateChecker& updates, Services services,
                           QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("settings");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // A change the settings file did not take: said on the window that made it, kept, and
  // written again from here.
  saveNotice_ = new QWidget(this);
  saveNotice_->setObjectName("settings-save-failure");
  auto* noticeRow = new QHBoxLayout(saveNotice_);
  saveNoticeText_ = new QLabel(saveNotice_);
  saveNoticeText_->setWordWrap(true);
  saveNoticeText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* retry = new QPushButton("Try Again", saveNotice_);
  noticeRow->addWidget(saveNoticeText_, 1);
  noticeRow->addWidget(retry);
  layout->addWidget(saveNotice_);
  saveNotice_->hide();
  if (auto* store = dynamic_cast<SettingsStore*>(&UserDefaults::standard())) {
    QObject::connect(retry, &QPushButton::clicked, this, [store] { store->retry(); });
    QPointer<SettingsView> self(this);
    store->setFailureObserver([self](const std::optional<std::string>& failure) {
      QMetaObject::invokeMethod(
          qApp, [self, failure] { if (self) self->showSaveFailure(failure); }, Qt::QueuedConnection);
    });
    showSaveFailure(store->writeFailure());
  }

  tabs_ = new QTabWidget(this);
  tabs_->setDocumentMode(true);
  layout->addWidget(tabs_);

  for (SettingsTab tab : SettingsTabs::allCases()) {
    QWidget* content = nullptr;
    switch (tab) {
      case SettingsTab::general: content = new GeneralSettings(services.portals); break;
      case SettingsTab::agent: content = new AgentSettings(model_, services.agent); break;
      case SettingsTab::mcp: content = new MCPSettings(listener, services.mcp); break;
      case SettingsTab::updates: content = new UpdateSettings(updates); break;
    }
    content->setObjectName(QString::fromStdString("settings-" + rawValue(tab)));
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    area->setFixedWidth(pageWidth);
    // A Tab stop, for the keys that scroll it, that the style draws no focus mark for.
    FocusRing::attach(area);
    // As tall as the page's content, up to the limit; taller pages scroll.
    FitsContent::apply(area, maximumPageHeight);
    pages_.push_back(content);
    // The tab widget asks every page for its size, shown or not; a page out of sight asks
    // for no height, so the window fits the tab shown.
    auto* holder = new TabPage;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(area);
    holder->setFixedWidth(pageWidth);
    tabs_->addTab(holder, QString::fromStdString(SettingsTabs::label(tab)));
  }
  // The tab symbols are drawn in the text colour of the appearance shown.
  Theme::followAppearance(tabs_, [this] {
    const QColor colour = Theme::resolveAround(SystemColor::primary, tabs_);
    const auto& cases = SettingsTabs::allCases();
    for (int i = 0; i < tabs_->count() && i < static_cast<int>(cases.size()); ++i) {
      tabs_->setTabIcon(i, symbolIcon(SettingsTabs::symbol(cases[static_cast<std::size_t>(i)]), colour));
    }
  });

  auto indexOf = [](SettingsTab tab) {
    const auto& cases = SettingsTabs::allCases();
    return static_cast<int>(std::find(cases.begin(), cases.end(), tab) - cases.begin());
  };
  tabs_->setCurrentIndex(indexOf(model_.settingsTab()));
  // The window is as tall as the page shown, not as the tallest page: pages out of sight
  // ask for no room.
  auto fitToPage = [this] {
    for (int i = 0; i < tabs_->count(); ++i) {
      const auto policy = i == tabs_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
      tabs_->widget(i)->setSizePolicy(QSizePolicy::Fixed, policy);
    }
    tabs_->updateGeometry();
    if (isWindow()) adjustSize();
  };
  fitToPage();
  connect(tabs_, &QTabWidget::currentChanged, this, fitToPage);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(SettingsTabs::allCases().size())) {
      model_.setSettingsTab(SettingsTabs::allCases()[static_cast<std::size_t>(index)]);
    }
  });
  connect(&model_, &AppModel::settingsTabChanged, this,
          [this, indexOf] { tabs_->setCurrentIndex(indexOf(model_.settingsTab())); });

  // Once the app has begun to quit, nothing here may change a setting any more.
  setEnabled(isEditable(model_));
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this,
          [this] { setEnabled(isEditable(model_)); });

  // No field starts in editing when the window opens.
  WindowHook::attach(this);
  // A page taller than the last one grows the window; it stays inside the screen.
  KeepsOnScreen::attach(this);
}

SettingsView::~SettingsView() {
  if (auto* store = dynamic_cast<SettingsStore*>(&UserDefaults::standard())) store->setFailureObserver({});
}

void SettingsView::showSaveFailure(const std::optional<std::string>& failure) {
  saveNoticeText_->setText(QString::fromStdString(failure.value_or("")));
  saveNotice_->setVisible(failure.has_value());
}

QWidget* SettingsView::page(SettingsTab tab) const {
  const auto& cases = SettingsTabs::allCases();
  const auto at = std::find(cases.begin(), cases.end(), tab) - cases.begin();
  return pages_.at(static_cast<std::size_t>(at));
}

}  // namespace korvani
