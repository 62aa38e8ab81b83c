#pragma once


#include <QFrame>
#include <QMainWindow>
#include <QPointer>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvani {

class AppModel;

// The bar above the main window's content while a quit was cancelled: the reason, which
// can be selected and copied, and "Retry Quit". It exists only while the app state's
// shutdown message is not empty, and pushes the content down rather than covering it.
class QuitBanner : public QFrame {
  Q_OBJECT
 public:
  explicit QuitBanner(QWidget* parent = nullptr);

  void setMessage(const QString& message);
  QLabel* messageLabel() const { return message_; }
  QPushButton* retryButton() const { return retry_; }

 private:
  QLabel* message_;
  QPushButton* retry_;
};

// Puts `next` into a window's content area in place of `current`, which goes away.
void replaceContent(QVBoxLayout* layout, QWidget* area, QPointer<QWidget>& current, QWidget* next);

// The app's main window ("main", titled "Korvani"): the quit banner on top of a content
// area that is disabled from the moment the app begins to quit. The content itself (the
// three-column workspace) is given with setContent(). Closing the window is a quit and
// goes through the quit sequence.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int defaultWidth = 1180;
  static constexpr int defaultHeight = 760;
  // The Matches page's columns at their narrowest (sidebar 180, match list 440, match
  // detail 360) with the splitter's handles, so no page is cut and the window keeps one
  // minimum whichever page shows.
  static constexpr int minimumContentWidth = 990;
  static constexpr int minimumContentHeight = 540;

  explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

  // Puts `content` into the content area (the window takes ownership; the previous content
  // is deleted).
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  // The area that holds the content; disabled while the app quits.
  QWidget* contentArea() const { return contentArea_; }
  QuitBanner* banner() const { return banner_; }

 signals:
  // The window's content appeared for the first time (its first frame is drawn, and the
  // match list's first rows are in or a second has passed): the start tasks run now.
  void contentAppeared();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void updateBanner();
  void updateEnabled();
  void announceAppeared();

  AppModel& model_;
  QWidget* contentArea_;
  QVBoxLayout* contentLayout_;
  QPointer<QWidget> content_;
  QuitBanner* banner_;
  bool shown_ = false;
  bool appeared_ = false;
};

}  // namespace korvani
