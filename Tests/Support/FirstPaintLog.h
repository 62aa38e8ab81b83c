#pragma once

#include <QPaintEvent>
#include <QWidget>

#include <string>
#include <vector>

namespace korvani::testing {

// A widget that notes "painted" in `events` the first time it is drawn, to order its first
// frame against other events.
class FirstPaintLog : public QWidget {
 public:
  explicit FirstPaintLog(std::vector<std::string>& events) : events_(events) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted_) events_.push_back("painted");
    painted_ = true;
  }

  std::vector<std::string>& events_;

 private:
  bool painted_ = false;
};

}  // namespace korvani::testing
