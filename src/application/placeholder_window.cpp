// Plain stand-ins for the main window and the error dialog, linked when the program is
// built without the user-interface library: a window with the application's title and
// icon that shows the log as it arrives and runs the command line's script once the
// application has started, and a message box with the log file's text.
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "app/options.h"
#include "application/app_log.h"
#include "application/application.h"
#include "application/arguments.h"
#include "application/utilities.h"
#include "application/window_factory.h"
#include "logic/logic.h"
#include "velk/core/file.h"

namespace velk::fennick {

QWidget* create_main_window(Application& application) {
    QMainWindow* window = new QMainWindow();
    window->setObjectName(QStringLiteral("MainWindow"));
    window->setWindowTitle(QStringLiteral("Fennick"));
    window->setWindowIcon(QIcon(QStringLiteral(":/icons/fennick.png")));
    QPlainTextEdit* log = new QPlainTextEdit(window);
    log->setReadOnly(true);
    log->setMaximumBlockCount(
        application.options().lineHistory > 0 ? application.options().lineHistory : 1000);
    window->setCentralWidget(log);
    if (application.log() != nullptr)
        QObject::connect(application.log(), &Log::logMessage, log, [log](const char* text) {
            log->moveCursor(QTextCursor::End);
            log->insertPlainText(QString::fromUtf8(text));
        });
    // The script of "-r" runs as soon as the application has started.
    QObject::connect(&application, &Application::appStart, window, [&application] {
        const QString script = application.arguments().autoScript();
        const QByteArray path = script.toUtf8();
        if (script.isEmpty() || application.logic() == nullptr)
            return;
        if (!file_exists(string_make(path.constData()))) {
            log_writef(LEVEL_Error, log_application, "Script file not found: %s", path.constData());
            return;
        }
        log_writef(LEVEL_Info, log_application, "Running script from command line: %s",
                   path.constData());
        filename_set(application.options().scriptFile, script);
        if (!application.logic()->LoadScript() || !application.logic()->RunScript())
            log_writef(LEVEL_Error, log_application, "Failed to run the script: %s",
                       path.constData());
    });
    window->resize(800, 500);
    window->show();
    return window;
}

void show_error_dialog(Application& application) {
    QString report = QString::fromUtf8(application_title()) + QLatin1Char('\n');
    const QString path = QString::fromUtf8(application.logFile().full_name.view.text);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        report += QLatin1Char('\n') + QString::fromUtf8(file.readAll());
    else
        report += QStringLiteral("\nLog file does not exist: \n\n") + path;
    // Nobody could see or close a dialog on a platform without a screen.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        fprintf(stderr, "%s\n", report.toUtf8().constData());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Fennick Error"),
                    QStringLiteral("An error has caused Fennick to close"), QMessageBox::Close);
    box.setDetailedText(report);
    box.exec();
}

} // namespace velk::fennick
