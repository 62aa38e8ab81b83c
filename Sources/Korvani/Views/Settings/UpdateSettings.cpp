/*
 * Shows the state of an UpdateChecker and passes the user's two actions, the daily switch and
 * Check Now, on to it. The page keeps no copy of the checker's values: each action, each of the
 * checker's three signals and each showing of the page leads to render(), which reads everything
 * again and sets every changing widget. The static functions turn the checker's values into the
 * sentences shown, and the methods at the end read back what the widgets currently say.
 */
#include "Korvani/Views/Settings/UpdateSettings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include "Korvani/Views/Common/SettingsViewParts.h"
#include "KorvaniKit/Foundation/Backend.h"

namespace korvani {

std::string UpdateSettings::lastChecked(const UpdateChecker& updates) {
  const auto date = updates.lastChecked();
  return date ? abbreviatedDateTime(*date) : "Not yet";
}

// An empty answer means there is no failure to tell of, and render() then hides the whole row.
std::optional<std::string> UpdateSettings::lastFailure(const UpdateChecker& updates) {
  const auto failure = updates.lastFailure();
  if (!failure) return std::nullopt;
  return "Failed " + abbreviatedDateTime(failure->at) + ". " + failure->reason;
}

// Idle and checking give an empty string, which render() takes as a reason to hide the line. The
// state's text means different things by kind: a version for an available update, the full message
// for a failure.
std::string UpdateSettings::result(const UpdateChecker::State& state) {
  switch (state.kind()) {
    case UpdateChecker::State::Kind::idle:
    case UpdateChecker::State::Kind::checking:
      return {};
    case UpdateChecker::State::Kind::upToDate:
      return "This is the newest version.";
    case UpdateChecker::State::Kind::available:
      return "Korvani " + state.text() + " is ready to install.";
    case UpdateChecker::State::Kind::failed:
      return state.text();
  }
  // Reached only by a value outside the listed kinds. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return {};
}

std::string UpdateSettings::feedDomain() {
  // QUrl keeps only the host, so scheme, port and path don't appear in the note. An address
  // without a host falls back to the built-in one.
  const QUrl url(QString::fromStdString(Backend::baseURL()));
  const QString host = url.host();
  return host.isEmpty() ? std::string(Backend::builtInURL) : host.toStdString();
}

// This is a promise to the user about what is sent and when, so it has to change together with the
// checker's behaviour.
std::string UpdateSettings::privacyNote() {
  return "A look asks " + feedDomain() +
         " for the list of released versions and sends nothing with it. Switch it off and nothing is sent until you "
         "press Check Now.";
}

// The checker is held by reference and must outlive this page.
UpdateSettings::UpdateSettings(UpdateChecker& updates, QWidget* parent) : QWidget(parent), updates_(updates) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new FormPage(this);
  layout->addWidget(page);

  auto* copy = page->addSection("This copy");
  version_ = new ToneLabel(QString(), TextStyle::body, SystemColor::secondary);
  version_->setObjectName("version");
  copy->addLabeledRow("Version", version_);
  automatic_ = new QCheckBox("Look for new versions once a day");
  automatic_->setObjectName("automatic-checks");
  connect(automatic_, &QCheckBox::toggled, this, [this](bool on) {
    // Redrawn after storing, so the page shows what the checker now reports, not what was clicked.
    updates_.setAutomaticChecks(on);
    render();
  });
  copy->addRow(automatic_);
  last_ = new ToneLabel(QString(), TextStyle::body, SystemColor::secondary);
  last_->setObjectName("last-checked");
  copy->addLabeledRow("Last looked", last_);
  // A check that failed is no look: said on its own row, so "Last looked" stays true.
  failure_ = new ToneLabel(QString(), TextStyle::body, SystemColor::secondary);
  failure_->setObjectName("last-failure");
  failure_->setTextFormat(Qt::PlainText);
  failure_->setWordWrap(true);
  // The row is kept besides its label, so that the "Last try" caption disappears together with the
  // text.
  failureRow_ = copy->addLabeledRow("Last try", failure_);

  auto* checkRow = new QWidget;
  auto* checkLayout = new QHBoxLayout(checkRow);
  checkLayout->setContentsMargins(0, 0, 0, 0);
  check_ = new QPushButton("Check Now", checkRow);
  check_->setObjectName("check-now");
  connect(check_, &QPushButton::clicked, this, [this] {
    updates_.checkForUpdates();
    render();
  });
  checkLayout->addWidget(check_);
  progress_ = new QProgressBar(checkRow);
  // An equal minimum and maximum makes Qt show a moving busy bar without a percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(60, 10);
  checkLayout->addWidget(progress_);
  checkLayout->addStretch(1);
  copy->addRow(checkRow);

  result_ = new SymbolLabel(QString(), "checkmark.circle", TextStyle::callout, SystemColor::secondary);
  result_->setObjectName("update-result");
  result_->setWraps(true);
  copy->addRow(result_);
  failed_ = new ToneLabel(QString(), TextStyle::callout, Brand::red);
  // The found version and the error come from the feed: shown as typed, never as markup.
  failed_->setTextFormat(Qt::PlainText);
  result_->textLabel()->setTextFormat(Qt::PlainText);
  last_->setTextFormat(Qt::PlainText);
  failed_->setObjectName("update-failed");
  failed_->setWordWrap(true);
  failed_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  copy->addRow(failed_);

  auto* leaves = page->addSection("What leaves this computer");
  leaves->setFooter(QString());
  auto* note = new ToneLabel(QString::fromStdString(privacyNote()), TextStyle::caption, SystemColor::secondary);
  note->setWordWrap(true);
  leaves->addRow(note);
  page->sections()->addStretch(1);

  connect(&updates_, &UpdateChecker::stateChanged, this, &UpdateSettings::render);
  connect(&updates_, &UpdateChecker::controllerChanged, this, &UpdateSettings::render);
  connect(&updates_, &UpdateChecker::checkEnded, this, &UpdateSettings::render);
  // render() uses every widget made above, so it can run only once all of them exist.
  render();
}

void UpdateSettings::showEvent(QShowEvent* event) {
  // The updater's own values are not observed: they are read again whenever the page shows.
  render();
  QWidget::showEvent(event);
}

void UpdateSettings::render() {
  version_->setText(QString::fromStdString(updates_.versionName()));
  {
    // Without the blocker, setting the box from the checker's value would fire toggled, store the
    // value again and call render() from within itself.
    QSignalBlocker block(automatic_);
    automatic_->setChecked(updates_.automaticChecks());
  }
  last_->setText(QString::fromStdString(lastChecked(updates_)));
  const auto failure = lastFailure(updates_);
  failure_->setText(QString::fromStdString(failure.value_or("")));
  failureRow_->setVisible(failure.has_value());
  check_->setEnabled(updates_.canCheck());
  const auto& state = updates_.state();
  progress_->setVisible(state.kind() == UpdateChecker::State::Kind::checking);
  const QString text = QString::fromStdString(result(state));
  switch (state.kind()) {
    case UpdateChecker::State::Kind::upToDate:
      result_->setSymbol("checkmark.circle");
      result_->setTone(SystemColor::secondary);
      break;
    case UpdateChecker::State::Kind::available:
      result_->setSymbol("arrow.down.circle");
      result_->setTone(SystemColor::primary);
      break;
    // The other kinds leave symbol and tone as they were, which doesn't show because result_ is
    // hidden for them.
    default:
      break;
  }
  const bool isFailure = state.kind() == UpdateChecker::State::Kind::failed;
  // The outcome goes to one of two labels, and the other is emptied and hidden: failures to the
  // red, selectable one, everything else to the one with a symbol. For idle and checking both are
  // hidden.
  result_->setText(isFailure ? QString() : text);
  result_->setVisible(!isFailure && !text.isEmpty());
  failed_->setText(isFailure ? text : QString());
  failed_->setVisible(isFailure);
}

QString UpdateSettings::versionText() const { return version_->text(); }
QString UpdateSettings::lastCheckedText() const { return last_->text(); }
// isHidden() tells whether the row itself was hidden, and so answers correctly before the page is
// on screen. isVisible() would be false until every parent is shown.
QString UpdateSettings::lastFailureText() const { return failureRow_->isHidden() ? QString() : failure_->text(); }

QString UpdateSettings::resultText() const {
  // render() shows at most one of the two labels, so the order of these tests doesn't affect the
  // answer.
  if (!failed_->isHidden()) return failed_->text();
  if (!result_->isHidden()) return result_->text();
  return {};
}

}  // namespace korvani
