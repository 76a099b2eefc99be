// The application object: start-up, the run and the orderly release.
#include "desktop/application.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPalette>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "controller/logic.h"
#include "core/camera_database.h"
#include "desktop/app_log.h"
#include "desktop/arguments.h"
#include "desktop/instance_lock.h"
#include "desktop/window_factory.h"
#include "ui/resources.h"
#include "ui/stylesheet.h"
#include "ui/utilities.h"
#include "velk/camera/camera_protocol.h"
#include "velk/core/log.h"
#include "velk/core/memory.h"
#include "velk/core/stringid.h"
#include "velk/message/distributor.h"
#include "velk/message/msghub.h"
#include "velk/tcl/tcl_script.h"

namespace velk::fennick {

const char* const FENNICK_Name = "Fennick";
const char* const FENNICK_Version = "v" FENNICK_VERSION_NUMBER;

const char* application_platform() {
    // The log's platform text without its last word, the compiler.
    static const std::string platform = [] {
        std::string text = log_platform();
        const size_t blank = text.rfind(' ');
        return blank == std::string::npos ? text : text.substr(0, blank);
    }();
    return platform.c_str();
}

const char* application_title() {
    static const std::string title =
        std::string(FENNICK_Name) + " " + FENNICK_Version + " (" + application_platform() + ")";
    return title.c_str();
}

namespace {

// The feedback counter a new version starts with.
constexpr int32_t FeedbackCounterStart = 8;

void set_entry(filename_t& file, const pathname_t& folder, const char* name) {
    velk::filename_set_entry(file, folder, string_make(name));
}

// SIGINT and SIGTERM end the program as the window's Exit does: the handler only writes
// to a pipe, and the event loop quits when it reads it, so the options and the camera
// database are saved and the log is closed. A third signal does not wait for that.
int quit_pipe[2] = {-1, -1};

volatile sig_atomic_t quit_signals = 0;

// A quit was asked for by a signal: start-up stops waiting for the threads, and the
// event loop does not start. (Before the event loop runs, QCoreApplication::quit does
// nothing.)
bool quit_requested() { return quit_signals > 0; }

void handle_quit_signal(int signal) {
    // A third signal while the program is still closing ends it at once.
    quit_signals = quit_signals + 1;
    if (quit_signals >= 3) {
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    const int saved = errno;
    const char byte = 1;
    if (write(quit_pipe[1], &byte, 1) < 0) {
        // Nothing to do in a signal handler: a full pipe already holds a quit request.
    }
    errno = saved;
}

} // namespace

Application::Application(int& argc, char** argv, Arguments* arguments)
    : QApplication(argc, argv), m_arguments(arguments) {
    if (m_arguments == nullptr)
        m_arguments = new Arguments();
    pathname_initialise(m_dataFolder);
    filename_initialise(m_logFile);
    filename_initialise(m_previousLogFile);
    filename_initialise(m_dumpFile);
    options_initialise(m_options);
    setObjectName(QStringLiteral("fennick"));
    Resources::RegisterIcons();
}

Application::~Application() {
    release();
    // Kept past release(): the error dialog after the event loop still names the log file.
    filename_release(m_dumpFile);
    filename_release(m_previousLogFile);
    filename_release(m_logFile);
    pathname_release(m_dataFolder);
    delete m_arguments;
    m_arguments = nullptr;
}

Application* Application::Instance() {
    return qobject_cast<Application*>(QCoreApplication::instance());
}

bool Application::initialise() {
    if (!options_data_folder(m_dataFolder)) {
        fprintf(stderr,
                "fennick: no folder for the application's data (set HOME or XDG_DATA_HOME)\n");
        return false;
    }
    path_create(m_dataFolder.path.view);
    set_entry(m_logFile, m_dataFolder, "fennick_log.txt");
    set_entry(m_previousLogFile, m_dataFolder, "fennick_prevlog.txt");
    set_entry(m_options.file, m_dataFolder, "fennick_options.json");
    set_entry(m_dumpFile, m_dataFolder, "fennick.dmp");

    // One program per data folder: a second one would take over the first one's log and
    // options and number its photos from the same sequence. Before the log is opened, so
    // that the running program's log is left alone.
    m_instance = new InstanceLock(this);
    if (!m_instance->Acquire(QString::fromUtf8(m_dataFolder.path.view.text))) {
        if (m_instance->Error().isEmpty()) {
            const bool forward = m_instance->AskToComeForward();
            const QString process = m_instance->HeldBy().isEmpty()
                                        ? QString()
                                        : QStringLiteral(" (process %1)").arg(m_instance->HeldBy());
            const QString text =
                QStringLiteral("Fennick is already running%1 with the data folder %2.")
                    .arg(process, QString::fromUtf8(m_dataFolder.path.view.text));
            fprintf(stderr, "fennick: %s%s\n", text.toUtf8().constData(),
                    forward ? " It was asked to come forward." : "");
            if (!forward)
                QMessageBox::information(nullptr, QStringLiteral("Fennick"), text);
            return false;
        }
        fprintf(stderr,
                "fennick: cannot lock the data folder (%s); a second start will not be "
                "noticed\n",
                m_instance->Error().toUtf8().constData());
    }
    m_instance->Listen();
    connect(m_instance, &InstanceLock::comeForward, this, &Application::ComeForward);

    options_reset(m_options);

    setApplicationName(QStringLiteral("Fennick2"));
    setOrganizationName(QStringLiteral("Velk"));
    setOrganizationDomain(QStringLiteral("velk.example"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/fennick.png")));

    // Qt's own plug-in search stays; a "plugins" folder beside the installed program adds to it.
    const QString plugins =
        QDir(applicationDirPath() + QStringLiteral("/../plugins")).absolutePath();
    if (QFileInfo(plugins).isDir())
        addLibraryPath(plugins);

    // The log object opens the log onto itself, so the file holds the log from its first line.
    m_log = new Log(m_dataFolder, m_logFile, m_previousLogFile, this);
    m_logOpened = log_is_open();
    log_register_module(log_application);
    log_register_module(log_camera);
    log_register_module(log_tcl);

    log_writef(LEVEL_Info, log_application, "%s %s (%s) vanilla", FENNICK_Name, FENNICK_Version,
               application_platform());
    identify_os();
    // After the log is open, so that a custom style sheet is recorded in it.
    StyleSheet::Load_dark(m_dataFolder);

    connect(this, &QCoreApplication::aboutToQuit, this, &Application::handleQuit);
    InstallQuitSignals();

    m_databaseInitialised = camera_database_initialise();
    options_load(m_options);
    CheckVersion();
    options_apply_driver_switches(m_options, m_arguments->disableCameras());

    m_network = new QNetworkAccessManager(this);
    tcl_library_initialise(m_arguments->processName().toUtf8().constData());

    m_hubInitialised = distributor_initialise();
    m_busInitialised = Distributor::Initialise();
    if (!m_hubInitialised || !m_busInitialised) {
        log_writef(LEVEL_Error, log_application, "Failed to initialise the message bus");
        return false;
    }
    return true;
}

void Application::InstallQuitSignals() {
    if (quit_pipe[0] < 0 && pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        log_writef(LEVEL_Warning, log_application, "No quit on SIGTERM: %s", strerror(errno));
        return;
    }
    QSocketNotifier* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char bytes[16];
        while (read(quit_pipe[0], bytes, sizeof(bytes)) > 0) {
        }
        log_writef(LEVEL_Info, log_application, "Quit requested by a signal");
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = handle_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed standard output (the program piped into a reader that has gone) must not
    // end the program before it has saved its files.
    signal(SIGPIPE, SIG_IGN);
}

void Application::CheckVersion() {
    if (string_equal(m_options.lastVersion.view, string_make(FENNICK_Version)))
        return;
    if (m_options.lastVersion.view.length > 0)
        log_writef(LEVEL_Info, log_application, "Detected upgrade from version: %s",
                   m_options.lastVersion.view.text);
    velk::stringbuffer_set(m_options.lastVersion, string_make(FENNICK_Version));
    m_options.feedbackCounter = FeedbackCounterStart;
}

int Application::run() {
    QPalette colours = palette();
    colours.setColor(QPalette::Disabled, QPalette::Light, QColor(0, 0, 0, 0));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Link, QColor(180, 180, 255));
        colours.setColor(group, QPalette::LinkVisited, QColor(180, 180, 255));
    }
    setPalette(colours);

    m_resources = new Resources(this);
    m_logic = new Logic(m_options, this);
    m_logic->SetCameraSwitches(m_arguments->cameraSwitches());
    m_logic->SetQuitCheck(quit_requested);
    if (!m_logic->Start()) {
        if (quit_requested()) {
            log_writef(LEVEL_Info, log_application, "Start-up stopped by a signal");
            return 0;
        }
        showErrorDialog();
        return 1;
    }
    connect(m_logic, &Logic::tick, m_log, &Log::handleUpdate);

    m_mainWindow = create_main_window(*this);
    if (m_mainWindow == nullptr) {
        log_writef(LEVEL_Error, log_application, "Failed to create the main window");
        showErrorDialog();
        return 1;
    }
    if (quit_requested()) {
        log_writef(LEVEL_Info, log_application, "Start-up stopped by a signal");
        return 0;
    }
    emit appStart();
    log_writef(LEVEL_Info, log_application, "Application started");
    const int status = exec();
    if (status != 0)
        showErrorDialog();
    return status;
}

void Application::handleQuit() { release(); }

void Application::ComeForward() {
    log_writef(LEVEL_Info, log_application, "A second start asked this program to come forward");
    if (m_mainWindow == nullptr)
        return;
    if (m_mainWindow->isMinimized())
        m_mainWindow->showNormal();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void Application::showErrorDialog() {
    if (m_log != nullptr)
        m_log->flush();
    show_error_dialog(*this);
}

void Application::release() {
    if (m_released)
        return;
    m_released = true;
    emit appStop();
    delete m_mainWindow;
    m_mainWindow = nullptr;
    delete m_logic; // stops the threads and saves the camera database and the options
    m_logic = nullptr;
    delete m_resources;
    m_resources = nullptr;
    delete m_network;
    m_network = nullptr;
    if (m_databaseInitialised)
        camera_database_release();
    m_databaseInitialised = false;
    if (m_busInitialised)
        Distributor::Release();
    m_busInitialised = false;
    if (m_hubInitialised)
        distributor_release();
    m_hubInitialised = false;
    if (m_log != nullptr)
        m_log->release();
    delete m_log; // restores the default log output
    m_log = nullptr;
    options_release(m_options);
    // Held until the files are saved: a new start waits for them.
    delete m_instance;
    m_instance = nullptr;
    if (m_logOpened) {
        stringid_check();
        memory_check();
        log_close();
    }
    m_logOpened = false;
}

} // namespace velk::fennick
