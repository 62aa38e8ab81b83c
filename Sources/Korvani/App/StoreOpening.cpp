/*
 * Turns a failed store opening into text for the user and a null pointer for the caller. Only
 * Store::Failure is caught, so other exceptions pass through open() to its caller. Both outlets
 * are plain functions, which lets a caller replace standard error and the box.
 */
#include "Korvani/App/StoreOpening.h"

#include <iostream>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include "Korvani/App/HeadlessLaunch.h"

namespace korvani::StoreOpening {

Outlet Outlet::live() {
  Outlet outlet;
  outlet.standardError = [](const std::string& line) { std::cerr << line << '\n' << std::flush; };
  outlet.box = [](const std::string& line) {
    // QMessageBox is a widget and needs a QApplication; a plain QCoreApplication is not enough.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (QGuiApplication::platformName() == "offscreen") return;
    QMessageBox::critical(nullptr, "Korvani", QString::fromStdString(line));
  };
  return outlet;
}

std::shared_ptr<ModelContainer> open(const Store::LaunchEnvironment& environment, const Outlet& outlet) {
  try {
    return Store::makeContainer(environment);
  } catch (const Store::Failure& failure) {
    outlet.standardError(failure.what());
    // A refusal concerns developer modes and benchmarks, whose users read standard error.
    const bool window = !HeadlessLaunch::isHeadlessMode(environment.arguments);
    if (failure.kind() == Store::Failure::Kind::cannotOpen && window) outlet.box(failure.what());
    return nullptr;
  }
}

}  // namespace korvani::StoreOpening
