#pragma once

#include <QPointer>
#include <QWidget>

namespace korvani {

// The sidebar's background, always drawn with the window's inactive look so the sidebar
// reads the same whether or not its window is active. It sits behind the sidebar's
// content and follows its size.
class SidebarSurface : public QWidget {
  Q_OBJECT
 public:
  // Puts a surface behind the content of `sidebar` (once; a second call returns it).
  static SidebarSurface* attach(QWidget* sidebar);

  // The colour the surface is drawn in.
  static QColor colour(const QPalette& palette) { return palette.color(QPalette::Inactive, QPalette::Window); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit SidebarSurface(QWidget* sidebar);
};

}  // namespace korvani
