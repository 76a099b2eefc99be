// The application object is the process: it sets up the data folder and the files in it,
// opens the log (to the log file and the log panel), loads the options and the camera
// database, hands the camera-driver switches to the camera service, initialises the bus,
// then starts the controller and the main window and runs the event loop. On quit it
// takes everything down in reverse. Main thread only.
//
// The command line is parsed before the application exists (Arguments), so that "--help"
// and a bad command line need no display; the application takes the parsed arguments.
#pragma once

#include <QApplication>

#include "core/options.h"
#include "velk/core/filename.h"
#include "velk/core/path.h"

class QNetworkAccessManager;

namespace velk::fennick {

class Arguments;
class Log;
class InstanceLock;
class Logic;
class Resources;

// The version and platform texts of this build.
extern const char* const FENNICK_Name;    // "Fennick"
extern const char* const FENNICK_Version; // "v2.18"
// The platform of the build, e.g. "linux x86_64".
const char* application_platform();
// "Fennick v2.18 (linux x86_64)": the first line of the error report.
const char* application_title();

class Application final : public QApplication {
    Q_OBJECT

  public:
    // Creates the Qt application and the (empty) data folder and file records, and
    // initialises the options record. Takes ownership of the arguments. `argc` must
    // outlive the application.
    Application(int& argc, char** argv, Arguments* arguments);
    // Runs release(), then frees the file records and the arguments.
    ~Application() override;

    // The application object of the process, or null.
    static Application* Instance();

    // The start-up sequence: data folder and files, style, log, options, upgrade check,
    // camera-driver switches, bus. False when the bus cannot be initialised; the process
    // then ends with status 1.
    bool initialise();
    // Starts the controller, shows the main window and runs the event loop. Its result is
    // the process's exit status: 1 when the controller or the window fails to start
    // (after the error dialog), else the event loop's status.
    int run();
    // Takes everything down in reverse order; safe to call more than once.
    void release();
    // Flushes the log file and shows the error dialog modally.
    void showErrorDialog();

    options_t& options() { return m_options; }
    Arguments& arguments() { return *m_arguments; }
    Log* log() const { return m_log; }
    Logic* logic() const { return m_logic; }
    Resources* resources() const { return m_resources; }
    QWidget* mainWindow() const { return m_mainWindow; }
    QNetworkAccessManager* network() const { return m_network; }
    const pathname_t& dataFolder() const { return m_dataFolder; }
    const filename_t& logFile() const { return m_logFile; }
    const filename_t& previousLogFile() const { return m_previousLogFile; }
    const filename_t& optionsFile() const { return m_options.file; }
    const filename_t& dumpFile() const { return m_dumpFile; }

  signals:
    // Just before the event loop starts.
    void appStart();
    // First thing in release().
    void appStop();

  public slots:
    // Connected to aboutToQuit(): runs release().
    void handleQuit();

  private:
    // SIGINT and SIGTERM quit the event loop in order.
    void InstallQuitSignals();
    // "lastVersion" other than this version: logs the upgrade (when there was one) and
    // records this version with the feedback counter back at 8.
    void CheckVersion();

    // Brings the main window forward when a later start asks for it.
    void ComeForward();

    Arguments* m_arguments = nullptr;
    InstanceLock* m_instance = nullptr;
    Log* m_log = nullptr;
    Logic* m_logic = nullptr;
    Resources* m_resources = nullptr;
    QWidget* m_mainWindow = nullptr;
    QNetworkAccessManager* m_network = nullptr;
    options_t m_options;
    pathname_t m_dataFolder;
    filename_t m_logFile;
    filename_t m_previousLogFile;
    filename_t m_dumpFile;
    bool m_logOpened = false;
    bool m_databaseInitialised = false;
    bool m_busInitialised = false;
    bool m_hubInitialised = false;
    bool m_released = false;
};

} // namespace velk::fennick
