// Opening URLs, folders and documents and starting programs, for the controller and the
// windows alike. Programs are always started directly with an argument list and folders
// and documents opened through the desktop's URL handler: nothing goes through a shell, so
// a path with quotes, blanks or "$( )" in it is only ever a path. Main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "velk/core/filename.h"
#include "velk/core/path.h"
#include "velk/core/string.h"

namespace velk::fennick {

// How the launch functions reach the desktop. The default starts the program detached
// (QProcess::startDetached) and opens URLs with QDesktopServices; tests put recorders in.
struct launcher_t {
    std::function<bool(const QString& program, const QStringList& arguments)> startProgram;
    std::function<bool(const QUrl& url)> openUrl;
};
// Installs a launcher (an empty member keeps the default for it) and returns the one it
// replaces. Main thread.
launcher_t launcher_set(const launcher_t& launcher);

// Logs "Opening URL: <url>" and opens it with the desktop's default handler. False when
// the text is not a valid URL or nothing could open it.
bool LaunchURL(string_t url);
// Shows the folder in the desktop's file browser.
bool LaunchBrowser(const pathname_t& folder);
// Opens the file with the desktop's default application for it.
bool LaunchDocument(const filename_t& file);
// Starts a program. `command` is the program's path (or name, looked up in PATH); a
// command that names no executable file is split into a program and its arguments by
// Qt's quoting rules (no shell: nothing is expanded). The second form adds `argument` as
// one more argument, whatever characters it holds. False (logged) when it cannot start.
bool LaunchApplication(string_t command);
bool LaunchApplication(string_t command, string_t argument);

} // namespace velk::fennick
