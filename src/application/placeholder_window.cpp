// Plain stand-ins for the main window and the error dialog, linked when the program is
// built without the user-interface library: a window with the application's title and
// icon that shows the log as it arrives, and a message box with the log file's text.
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "application/app_log.h"
#include "application/application.h"
#include "application/window_factory.h"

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
