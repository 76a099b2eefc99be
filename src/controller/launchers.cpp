// Opening URLs, folders and documents and starting programs, through one launcher that
// tests can replace.
#include "controller/launchers.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "core/options.h"
#include "velk/core/log.h"

namespace velk::fennick {

namespace {

// Built from the explicit length, so the text needs no terminator.
QString to_text(string_t text) { return QString::fromUtf8(text.text, int(text.length)); }

bool start_detached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

bool open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

launcher_t& current_launcher() {
    // A function-local static, made with the defaults on first use and shared by every launch
    // function and launcher_set.
    static launcher_t launcher{start_detached, open_url};
    return launcher;
}

bool open_local(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(path);
    if (!current_launcher().openUrl(url)) {
        // Failures to open local paths are logged here; LaunchURL returns its failure without a
        // log entry of its own.
        log_writef(LEVEL_Error, log_application, "Failed to open: %s", path.toUtf8().constData());
        return false;
    }
    return true;
}

// A command that is itself an executable (a path, or a name found in PATH) is taken
// whole, so a program in a folder with blanks in its name needs no quoting.
bool names_executable(const QString& command) {
    // A command containing '/' is checked as a path; any other is looked up in PATH.
    if (command.contains(QLatin1Char('/'))) {
        const QFileInfo info(command);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(command).isEmpty();
}

// For example, "gimp --new-instance" names no executable, so it is split into the program "gimp"
// and the argument "--new-instance", and `extra` goes after it. A blank command leaves no program
// and is logged.
bool launch(string_t command, const QStringList& extra) {
    const QString text = to_text(command).trimmed();
    QString program;
    QStringList arguments;
    if (names_executable(text)) {
        program = text;
    } else {
        arguments = QProcess::splitCommand(text);
        if (!arguments.isEmpty())
            program = arguments.takeFirst();
    }
    if (program.isEmpty()) {
        log_writef(LEVEL_Error, log_application, "No program to start");
        return false;
    }
    arguments += extra;
    if (!current_launcher().startProgram(program, arguments)) {
        log_writef(LEVEL_Error, log_application, "Failed to start the program: %s",
                   program.toUtf8().constData());
        return false;
    }
    return true;
}

} // namespace

launcher_t launcher_set(const launcher_t& launcher) {
    // The previous launcher is copied before either member is replaced; an empty member in the new
    // one puts the default back.
    launcher_t previous = current_launcher();
    current_launcher().startProgram =
        launcher.startProgram ? launcher.startProgram : start_detached;
    current_launcher().openUrl = launcher.openUrl ? launcher.openUrl : open_url;
    return previous;
}

bool LaunchURL(string_t url) {
    log_writef(LEVEL_Info, log_application, "Opening URL: %s", url.text);
    // StrictMode refuses malformed text instead of letting Qt repair it into some other URL.
    const QUrl target(to_text(url), QUrl::StrictMode);
    if (!target.isValid()) {
        log_writef(LEVEL_Error, log_application, "Not a valid URL: %s", url.text);
        return false;
    }
    return current_launcher().openUrl(target);
}

bool LaunchBrowser(const pathname_t& folder) { return open_local(to_text(folder.path.view)); }

bool LaunchDocument(const filename_t& file) { return open_local(to_text(file.full_name.view)); }

bool LaunchApplication(string_t command) { return launch(command, {}); }

bool LaunchApplication(string_t command, string_t argument) {
    return launch(command, {to_text(argument)});
}

} // namespace velk::fennick
