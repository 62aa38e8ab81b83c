/*
 * Fills a sidebar's background through a child widget that ignores the mouse, stays below its
 * siblings and takes the sidebar's size whenever that is resized or shown.
 */
#include "Korvani/UI/SidebarSurface.h"

#include <QEvent>
#include <QPainter>

namespace korvani {

SidebarSurface* SidebarSurface::attach(QWidget* sidebar) {
  if (auto* existing = sidebar->findChild<SidebarSurface*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
  return new SidebarSurface(sidebar);
}

SidebarSurface::SidebarSurface(QWidget* sidebar) : QWidget(sidebar) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(sidebar->rect());
  lower();
  // A child added to a parent that is already visible stays hidden until it is shown.
  show();
  sidebar->installEventFilter(this);
}

bool SidebarSurface::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    setGeometry(parentWidget()->rect());
    lower();
  }
  return QWidget::eventFilter(watched, event);
}

void SidebarSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colour(palette()));
}

}  // namespace korvani
