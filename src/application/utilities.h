// Small application-wide helpers: opening URLs, folders and documents, starting programs,
// converting between Qt and foundation texts and colours, reading version texts, a
// camera's display label and the operating system's description.
//
// Programs are always started directly with an argument list and folders and documents
// opened through the desktop's URL handler: nothing goes through a shell, so a path with
// quotes, blanks or "$( )" in it is only ever a path. Texts cross between Qt and the
// foundation as UTF-8.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "velk/camera/camera_protocol.h"
#include "velk/core/filename.h"
#include "velk/core/path.h"
#include "velk/core/stringbuffer.h"
#include "velk/graphics/geometry.h"

class QColor;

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

// Qt texts into foundation records, as UTF-8. False when memory runs out (record unchanged).
bool stringbuffer_set(stringbuffer_t& out, const QString& text);
bool filename_set(filename_t& out, const QString& text);
bool pathname_set(pathname_t& out, const QString& text);
// A foundation text as a QString (UTF-8).
inline QString to_QString(string_t text) { return QString::fromUtf8(text.text, int(text.length)); }

// Colours between the options' record and Qt (floating-point components 0..1).
void rgba_set(rgba_t& out, const QColor& colour);
void rgba_to_QColor(QColor& out, const rgba_t& colour);
// The design's name for rgba_to_QColor (it fills the colour).
inline void rgba_to_QString(QColor& out, const rgba_t& colour) { rgba_to_QColor(out, colour); }

// A version text: "vMAJOR.MINOR" or "vMAJOR.MINOR-beta-N".
struct fennick_version_t {
    int major = 2;
    int minor = 0;
    int beta = 0;
    bool isBeta = false;
};
// Finds "vA.B-beta-C" or else "vA.B" anywhere in the text. True with `out` set from it;
// false with `out` at 2.0, not beta, when neither is there (or a number is too large).
bool parse_version(string_t text, fennick_version_t& out);

// "<name> (<number>)": the name the camera database holds for the camera's serial number
// (when it holds a non-empty one), else the camera's own name.
void compute_camera_label(const camera_t& camera, QString& out);

// "<pretty name> <kernel release>": PRETTY_NAME of the os-release file (the first of
// the files that can be read; NAME when it has no pretty name, "Linux" when neither) and
// the release uname gives.
QString os_description(const QStringList& osReleaseFiles = {"/etc/os-release",
                                                            "/usr/lib/os-release"});
// Logs "Identified OS: <os_description()>" at info level.
void identify_os();

} // namespace velk::fennick
