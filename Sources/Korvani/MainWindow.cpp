/*
 * Builds the 1100 by 720 main window around one centred label, which Qt's parent ownership
 * deletes.
 */
#include "Korvani/MainWindow.h"

#include <QLabel>

namespace korvani {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("Korvani");
  resize(1100, 720);
  auto* placeholder = new QLabel("Korvani", this);
  placeholder->setAlignment(Qt::AlignCenter);
  setCentralWidget(placeholder);
}

}  // namespace korvani
