#include "Korvani/UI/ExternalURL.h"

#include <string>
#include <vector>

#include <QStandardPaths>

#include "Platform/DetachedLaunch.h"

namespace korvani::ExternalURL {

QProcessEnvironment environment(QProcessEnvironment from) {
  // QDesktopServices would hand the handler our whole environment; hence our own launch.
  from.remove(QStringLiteral("KORVANI_MCP_TOKEN"));
  return from;
}

bool open(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString handler = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (handler.isEmpty()) return false;
  // Our own detached launch: QProcess's gives the handler the descriptor limit we raised.
  const std::string program = handler.toStdString();
  std::vector<std::string> environmentTexts;
  for (const QString& entry : environment().toStringList()) environmentTexts.push_back(entry.toStdString());
  return platform::startDetached(program, {program, url.toString(QUrl::FullyEncoded).toStdString()},
                                 std::move(environmentTexts)) == 0;
}

}  // namespace korvani::ExternalURL
