#include "Korvani/App/MainWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Korvani/App/ContentView.h"
#include "Korvani/AppState/AppModel.h"
#include "Korvani/AppState/AppTermination.h"
#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/UI/BackingStoreWarmup.h"
#include "Korvani/UI/FirstFrame.h"

namespace korvani {

QuitBanner::QuitBanner(QWidget* parent) : QFrame(parent) {
  setObjectName("quitBanner");
  // A plain bar in the window's own material, apart from the content below it.
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::AlternateBase);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  message_ = new QLabel(this);
  message_->setObjectName("quitBannerMessage");
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  row->addWidget(message_, 1, Qt::AlignVCenter);
  retry_ = new QPushButton("Retry Quit", this);
  retry_->setObjectName("retryQuit");
  row->addWidget(retry_, 0, Qt::AlignVCenter);
  connect(retry_, &QPushButton::clicked, this, [] { AppDelegate::requestQuit(); });
}

void QuitBanner::setMessage(const QString& message) { message_->setText(message); }

MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
  setObjectName("main");
  setWindowTitle("Korvani");
  resize(defaultWidth, defaultHeight);

  auto* frame = new QWidget(this);
  frame->setMinimumSize(minimumContentWidth, minimumContentHeight);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The banner sits outside the content area, so "Retry Quit" stays usable while the
  // content is disabled.
  banner_ = new QuitBanner(frame);
  column->addWidget(banner_);

  contentArea_ = new QWidget(frame);
  contentArea_->setObjectName("contentArea");
  contentLayout_ = new QVBoxLayout(contentArea_);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  contentLayout_->setSpacing(0);
  column->addWidget(contentArea_, 1);
  setCentralWidget(frame);

  connect(&model_, &AppModel::shutdownMessageChanged, this, &MainWindow::updateBanner);
  connect(&model_.runCoordinator(), &RunCoordinator::lifecycleChanged, this, &MainWindow::updateEnabled);
  updateBanner();
  updateEnabled();
}

void replaceContent(QVBoxLayout* layout, QWidget* area, QPointer<QWidget>& current, QWidget* next) {
  if (next == current) return;
  if (current) {
    layout->removeWidget(current);
    current->deleteLater();
  }
  current = next;
  if (current) {
    current->setParent(area);
    layout->addWidget(current);
    current->show();
  }
}

void MainWindow::setContent(QWidget* content) { replaceContent(contentLayout_, contentArea_, content_, content); }

void MainWindow::updateBanner() {
  const auto& message = model_.shutdownMessage();
  banner_->setMessage(QString::fromStdString(message));
  banner_->setVisible(!message.empty());
}

void MainWindow::updateEnabled() {
  contentArea_->setEnabled(model_.runCoordinator().lifecycle() == RunCoordinator::Lifecycle::running);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // Before the first expose draws the frame, which then finds its pixels backed.
  BackingStoreWarmup::warm(this);
  // After the first frame is on screen, so the start tasks never hold it up, and after the
  // match list's first rows, so they never hold those up either.
  FirstFrame::after(this, [this] {
    if (auto* content = qobject_cast<ContentView*>(this->content())) {
      content->afterFirstRows([window = QPointer<MainWindow>(this)] {
        if (window) window->announceAppeared();
      });
    } else {
      announceAppeared();
    }
  });
}

void MainWindow::announceAppeared() {
  if (appeared_) return;
  appeared_ = true;
  emit contentAppeared();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  auto* delegate = AppDelegate::shared();
  if (!delegate || delegate->isTerminating()) {
    event->accept();
    return;
  }
  // The window stays until the quit sequence lets the app end; a refused quit keeps it.
  event->ignore();
  if (delegate->applicationShouldTerminateAfterLastWindowClosed()) AppDelegate::requestQuit();
}

}  // namespace korvani
