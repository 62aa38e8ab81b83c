#pragma once

#include <QMainWindow>

namespace korvani {

// The app's main window. For now an empty frame; the pages come with the views.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace korvani
