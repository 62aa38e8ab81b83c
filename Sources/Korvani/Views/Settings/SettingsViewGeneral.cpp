/*
 * Builds the General settings tab: the daily run's switch and hour, written to UserDefaults as
 * soon as they change, and below them the list of portals with their install state. PortalSettings
 * holds a list read through its services plus three pieces of page state: installs under way,
 * installs that failed, and the last error text. Each change to these ends in render(), which
 * throws away the rows and builds them again. The static functions decide what a row says from
 * their arguments and UserDefaults alone, without any widget.
 */
#include <cstdio>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/UI/FocusKeeping.h"
#include "Korvani/Views/Settings/SettingsView.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Searches/SearchesView.h"
#include "KorvaniKit/Portals/PortalContract.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/Foundation/UserDefaults.h"

namespace korvani {

// ---- daily run ----

bool DailyRunSettings::runDaily() { return UserDefaults::standard().boolean(runDailyKey).value_or(true); }

// With nothing stored the hour is 8, shown as "08:00". The stored number is returned without a
// range check.
std::int64_t DailyRunSettings::runHour() { return UserDefaults::standard().integer(runHourKey).value_or(8); }

void DailyRunSettings::setRunDaily(bool value) { UserDefaults::standard().set(runDailyKey, value); }

void DailyRunSettings::setRunHour(std::int64_t hour) {
  UserDefaults::standard().set(runHourKey, UserDefaults::Value(hour));
}

std::string DailyRunSettings::hourLabel(std::int64_t hour) {
  char text[16];
  // Pads to two digits, so 8 becomes "08:00" and 17 becomes "17:00". snprintf cuts off at the
  // buffer's size instead of writing past it.
  std::snprintf(text, sizeof text, "%02d:00", static_cast<int>(hour));
  return text;
}

// ---- portals ----

std::string PortalSettings::bunWarning() {
  return "The portal CLIs run on bun, which is not installed. Install it with `curl -fsSL https://bun.sh/install | "
         "bash`, then reopen this app.";
}

// The order of the tests is the rule: a running install hides everything else, and a portal that
// needs installing says "install" whether or not it is enabled. render() compares these exact
// words to choose the widget, so a changed word must be changed there too.
std::string PortalSettings::trailing(const Portal& portal, const std::set<std::string>& installing) {
  if (installing.count(portal.name)) return "installing";
  if (portal.needsInstall) return "install";
  if (portal.isEnabled) return "ready";
  return "off";
}

// Picks at most one complaint for a row, the most pressing first. A portal that needs installing
// and whose last try failed says "install failed" even when bun is missing too; without a failed
// try it says "needs bun". A portal that is merely off has no complaint, since it is not going to
// run.
std::optional<std::string> PortalSettings::problem(const Portal& portal, const std::set<std::string>& installing,
                                                   bool hasBun, const std::set<std::string>& failedInstalls) {
  if (installing.count(portal.name)) return std::nullopt;
  if (portal.needsInstall && (portal.installFailed || failedInstalls.count(portal.name))) return "install failed";
  if (!portal.isEnabled && !portal.needsInstall) return std::nullopt;
  if (!hasBun) return "needs bun";
  return std::nullopt;
}

namespace {

// Where the user adds portals of their own, written the way a user types it.
std::string livePortalFolderText() {
  const auto live = folders::applicationSupport() / "Korvani" / "Portals";
  const std::string home = folders::home().string();
  std::string text = live.string();
  // The slash after the home folder keeps a sibling from matching: with home /home/ann, the path
  // /home/anna/x stays as it is, while /home/ann/x becomes ~/x. A path outside home is shown in
  // full.
  if (!home.empty() && text.rfind(home + "/", 0) == 0) text = "~" + text.substr(home.size());
  return text;
}

}  // namespace

// An empty answer, here and in updatedLine(), means render() adds no line under the row.
std::optional<std::string> PortalSettings::newerShippedLine(const Portal& portal) {
  return PortalRunner::changedSentence(portal);
}

std::optional<std::string> PortalSettings::updatedLine(const Portal& portal) { return PortalRunner::updatedSentence(portal); }

// Only services the caller left empty get the real implementation, so a caller can replace a
// single one and keep the rest. They must all be filled before render() runs at the end, because
// it calls hasBun at once.
PortalSettings::PortalSettings(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  if (!services_.installed) services_.installed = [] { return PortalRunner::installed(); };
  if (!services_.hasBun) services_.hasBun = [] { return Shell::resolve("bun").has_value(); };
  if (!services_.acknowledgeUpdate) services_.acknowledgeUpdate = [](const Portal& p) { PortalRunner::acknowledgeUpdate(p); };
  if (!services_.install) {
    services_.install = [this](const Portal& portal, std::function<void(std::exception_ptr)> done) {
      // Installs of different portals may run side by side, each on its own thread.
      auto install = [portal](std::stop_token stop) -> std::exception_ptr {
        // The failure travels back as a value: a null pointer means success, anything else is
        // rethrown in install() to find its message. An exception must not leave the thread's
        // function itself.
        try {
          PortalRunner::install(portal, stop);
        } catch (...) {
          return std::current_exception();
        }
        return nullptr;
      };
      offMainThread(this, "portal-install", std::move(install), std::move(done));
    };
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  section_ = new FormSection("Portals", this);
  layout->addWidget(section_);
  auto* holder = new QWidget;
  rows_ = new QVBoxLayout(holder);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(8);
  section_->addRow(holder);
  // portals_ is still empty here, so this draws only the caption and perhaps the bun warning. The
  // list is first read when the page is shown.
  render();
}

PortalSettings::~PortalSettings() = default;

void PortalSettings::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window
  // returns. Only a show made by the app itself reads the portals again.
  if (!event->spontaneous()) reload();
}

void PortalSettings::reload() {
  try {
    portals_ = services_.installed();
  } catch (const std::exception&) {
    // A list that can't be read counts as no portals, so the page shows no rows instead of
    // outdated ones.
    portals_.clear();
  }
  render();
}

// Marks the portal as installing before the work starts, so the redraw replaces its Install button
// with a progress bar and a second click is impossible. error_ is one line shared by all portals:
// a new install clears the message of an earlier one, but that portal's name stays in failed_ and
// its row still says "install failed".
void PortalSettings::install(const Portal& portal) {
  installing_.insert(portal.name);
  error_.reset();
  render();
  QPointer<PortalSettings> alive(this);
  const std::string name = portal.name;
  services_.install(portal, [this, alive, name](std::exception_ptr failure) {
    // The page may be destroyed while the install runs, so this test must come before any member
    // is touched.
    if (!alive) return;
    // Cleared first and put back only on failure, so a retry that succeeds removes the old mark.
    failed_.erase(name);
    if (failure) {
      failed_.insert(name);
      try {
        std::rethrow_exception(failure);
      } catch (const PortalError& error) {
        // Only a PortalError gets the portal's display name in front; other messages are shown as
        // they come.
        error_ = portalDisplayName(name) + ": " + error.error;
      } catch (const std::exception& error) {
        error_ = error.what();
      } catch (...) {
        error_ = "The install failed.";
      }
    }
    try {
      // Read again because the install may have changed what the portal needs. Both this and the
      // erase below must come before render(), or the row would be drawn from the old state.
      portals_ = services_.installed();
    } catch (const std::exception&) {
      portals_.clear();
    }
    installing_.erase(name);
    render();
  });
}

void PortalSettings::render() {
  // The row that has the keyboard keeps it when the rows are drawn again: its Install where it
  // has one (another portal's install ended meanwhile, or its own failed), else the row itself
  // while its portal installs or once it is ready, so the next key reaches no other control.
  QWidget* rowsHolder = rows_->parentWidget();
  // Must come before the rows are taken out, since hiding the focused widget makes Qt move the
  // focus elsewhere.
  FocusKeeping::hold(rowsHolder, rowsHolder, "portal");
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Hidden at once, because deleteLater() leaves the widget in place until control returns to
      // the event loop. A plain delete would be wrong here: the click that led to install() comes
      // from a button in one of these rows, and install() still reads the portal kept in that
      // button's connection after this redraw.
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // Asked once per redraw, so the warning and all the rows agree.
  const bool hasBun = services_.hasBun();
  if (!hasBun) {
    auto* warning = new SymbolLabel(QString::fromStdString(bunWarning()), "exclamationmark.triangle",
                                    TextStyle::caption, SystemColor::secondary);
    warning->setObjectName("bun-warning");
    warning->textLabel()->setWordWrap(true);
    warning->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows_->addWidget(warning);
    warning->show();
  }
  for (const auto& portal : portals_) {
    auto* row = new QWidget;
    row->setObjectName("portal-row");
    row->setProperty("portal", QString::fromStdString(portal.name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SymbolLabel(QString::fromStdString(portalDisplayName(portal.name)),
                                      "antenna.radiowaves.left.and.right", TextStyle::body, SystemColor::primary, row));
    layout->addStretch(1);
    // The complaint and the state at the row's end are chosen separately and can appear together:
    // a failed portal shows "install failed" beside its Install button.
    if (const auto blocked = problem(portal, installing_, hasBun, failed_)) {
      auto* label = new SymbolLabel(QString::fromStdString(*blocked), "exclamationmark.triangle", TextStyle::caption,
                                    SystemColor::secondary, row);
      label->setObjectName("portal-problem");
      layout->addWidget(label);
    }
    const std::string end = trailing(portal, installing_);
    if (end == "installing") {
      auto* busy = new QProgressBar(row);
      busy->setObjectName("portal-installing");
      busy->setRange(0, 0);
      busy->setTextVisible(false);
      busy->setFixedSize(48, 10);
      layout->addWidget(busy);
    } else if (end == "install") {
      auto* button = new QPushButton("Install", row);
      button->setObjectName("portal-install");
      // The click comes later, when portals_ may have been replaced by a reload, so the button
      // keeps its own copy.
      Portal copy = portal;
      connect(button, &QPushButton::clicked, this, [this, copy] { install(copy); });
      layout->addWidget(button);
    } else if (end == "ready" && hasBun) {
      auto* ready = new SymbolLabel("ready", "checkmark.circle", TextStyle::caption, SystemColor::secondary, row);
      ready->setObjectName("portal-ready");
      layout->addWidget(ready);
    } else if (end == "off") {
      auto* off = new ToneLabel("off", TextStyle::caption, SystemColor::secondary, row);
      off->setObjectName("portal-off");
      layout->addWidget(off);
    }
    rows_->addWidget(row);
    row->show();
    for (const auto& [text, name] : {std::pair{newerShippedLine(portal), "portal-newer"},
                                     std::pair{updatedLine(portal), "portal-updated"}}) {
      if (!text) continue;
      auto* line = new ToneLabel(QString::fromStdString(*text), TextStyle::caption, SystemColor::secondary);
      line->setObjectName(name);
      line->setWordWrap(true);
      line->setTextInteractionFlags(Qt::TextSelectableByMouse);
      rows_->addWidget(line);
      line->show();
    }
    // Said here, the update of a headless run needs no saying at the next start.
    if (portal.updated) services_.acknowledgeUpdate(portal);
  }
  QWidget* again = FocusKeeping::heldFor(rowsHolder);
  if (again != nullptr && again->objectName() == "portal-row") {
    // A row that now has an Install button passes the keyboard on to it; otherwise the row itself
    // takes it.
    if (auto* install = again->findChild<QWidget*>("portal-install")) again = install;
  }
  FocusKeeping::handBack(rowsHolder, again);
  auto* caption = new ToneLabel(
      QString::fromStdString("The portals that ship need nothing installed. Add your own as a folder in " +
                             livePortalFolderText() + "; one that needs packages gets an Install button here."),
      TextStyle::caption, SystemColor::secondary);
  caption->setWordWrap(true);
  rows_->addWidget(caption);
  caption->show();
  if (error_) {
    auto* line = new ToneLabel(QString::fromStdString(*error_), TextStyle::caption, Brand::red);
    line->setObjectName("portal-error");
    line->setWordWrap(true);
    rows_->addWidget(line);
    line->show();
  }
}

// ---- the General tab ----

GeneralSettings::GeneralSettings(PortalSettings::Services portals, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new FormPage(this);
  layout->addWidget(page);

  auto* daily = page->addSection("Daily run");
  runDaily_ = new QCheckBox("Scrape once a day while the app is open");
  runDaily_->setObjectName("run-daily");
  // Set before the signal is connected, so opening the page doesn't write the default back as if
  // the user had chosen it.
  runDaily_->setChecked(DailyRunSettings::runDaily());
  daily->addRow(runDaily_);
  hour_ = new QComboBox;
  hour_->setObjectName("run-hour");
  for (int hour = 0; hour < 24; ++hour) hour_->addItem(QString::fromStdString(DailyRunSettings::hourLabel(hour)), hour);
  {
    QSignalBlocker block(hour_);
    // findData() gives -1 for a stored hour outside 0 to 23, which leaves the box with nothing
    // selected.
    hour_->setCurrentIndex(hour_->findData(static_cast<int>(DailyRunSettings::runHour())));
  }
  hour_->setEnabled(runDaily_->isChecked());
  daily->addLabeledRow("Run at", hour_);
  auto* caption = new ToneLabel(
      "The run needs the app to be open. It catches up on the next launch when this computer was asleep.",
      TextStyle::caption, SystemColor::secondary);
  caption->setWordWrap(true);
  daily->addRow(caption);

  connect(runDaily_, &QCheckBox::toggled, this, [this](bool on) {
    DailyRunSettings::setRunDaily(on);
    hour_->setEnabled(on);
  });
  connect(hour_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Index -1 means no selection and has no hour to store.
    if (index >= 0) DailyRunSettings::setRunHour(hour_->itemData(index).toInt());
  });

  portals_ = new PortalSettings(std::move(portals), page);
  page->sections()->addWidget(portals_);
  page->sections()->addStretch(1);
}

}  // namespace korvani
