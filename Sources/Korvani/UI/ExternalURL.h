#pragma once

#include <QProcessEnvironment>
#include <QUrl>

namespace korvani {

// Opens links (a posting, a download, a sign-up page) with the desktop's handler. The
// handler and the browser it starts get our environment without KORVANI_MCP_TOKEN, the
// secret of the MCP bridge, as every other program we start.
namespace ExternalURL {

// `from` without KORVANI_MCP_TOKEN.
QProcessEnvironment environment(QProcessEnvironment from = QProcessEnvironment::systemEnvironment());

// Starts xdg-open on `url`, detached (platform::startDetached). False when it could not be
// started (none on PATH).
bool open(const QUrl& url);

}  // namespace ExternalURL
}  // namespace korvani
