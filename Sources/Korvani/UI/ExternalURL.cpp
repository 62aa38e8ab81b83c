#include "Korvani/UI/ExternalURL.h"

#include <QProcess>
#include <QStandardPaths>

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
  QProcess process;
  process.setProgram(handler);
  process.setArguments({url.toString(QUrl::FullyEncoded)});
  process.setProcessEnvironment(environment());
  process.setStandardInputFile(QProcess::nullDevice());
  return process.startDetached();
}

}  // namespace korvani::ExternalURL
