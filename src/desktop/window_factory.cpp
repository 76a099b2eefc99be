// The application's windows: the main window and the error dialog.
#include "desktop/window_factory.h"

#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <cstdio>

#include "controller/logic.h"
#include "core/options.h"
#include "desktop/app_log.h"
#include "desktop/application.h"
#include "desktop/arguments.h"
#include "display/logic_display_host.h"
#include "ui/main_window.h"
#include "ui/utilities.h"
#include "velk/core/file.h"
#include "velk/core/log.h"

namespace velk::fennick {

QWidget* create_main_window(Application& application) {
    Logic* logic = application.logic();
    if (logic == nullptr)
        return nullptr;
    // Qt's platforms without a screen cannot hold the OpenGL display (Qt ends the process
    // on the first paint): say so instead.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        log_writef(LEVEL_Error, log_application,
                   "The window needs a display with OpenGL; the Qt platform \"%s\" has none",
                   platform.toUtf8().constData());
        return nullptr;
    }
    // The displays read the controller's cameras, live view and options through it.
    new LogicDisplayHost(*logic, logic);
    MainWindow* window = new MainWindow(*logic);

    // The log as it arrives, in the log dock.
    QPlainTextEdit* log = new QPlainTextEdit(window);
    log->setObjectName(QStringLiteral("logView"));
    log->setReadOnly(true);
    log->setMaximumBlockCount(
        application.options().lineHistory > 0 ? application.options().lineHistory : 1000);
    window->Ui().dockLogViewer->setWidget(log);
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
