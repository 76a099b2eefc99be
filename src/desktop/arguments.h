// The desktop program's command line: the script to run at start (-r), the switch that
// disables every camera driver (-d), the help text (-h) and the simulated-camera switches
// every program that starts the camera service takes. Parsed before the Qt application
// exists, so that "--help" and a bad command line work without a display.
#pragma once

#include <QObject>
#include <QString>
#include <cstdio>

#include "velk/camera/camera_switches.h"

namespace velk::fennick {

class Arguments final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool disableCameras READ disableCameras CONSTANT)
    Q_PROPERTY(QString autoScript READ autoScript CONSTANT)
    Q_PROPERTY(QString processName READ processName CONSTANT)

  public:
    // What Parse wants the process to do when it returns false.
    enum exit_t { EXIT_Help = 0, EXIT_Usage = 2 };

    explicit Arguments(QObject* parent = nullptr);

    // Reads the command line, from argv[1] on; an option with a value takes the next
    // argument. Prints the usage to standard output and returns false for -h / --help
    // (exitStatus() 0). Reports a missing value or a bad simulated-camera switch on standard
    // error and returns false (exitStatus() 2), and so is an unknown argument, with the
    // usage after it. Qt's own options (-platform, -style, -display, ...) are let through
    // for Qt. True otherwise, also with no arguments at all.
    bool Parse(int argc, char** argv);
    // Prints "Usage: <process> [options]" and the option lines (to standard output unless
    // told otherwise).
    void Usage(FILE* out = stdout) const;

    bool disableCameras() const { return m_disableCameras; }
    // The full path of the -r script (made absolute from the current folder); empty if none.
    QString autoScript() const { return m_autoScript; }
    // argv[0].
    QString processName() const { return m_processName; }
    // The simulated cameras asked for; they go to the controller before it starts.
    const camera_switches_t& cameraSwitches() const { return m_switches; }
    // The status the process ends with after Parse returned false.
    int exitStatus() const { return m_exitStatus; }

  private:
    bool m_disableCameras = false;
    QString m_autoScript;
    QString m_processName;
    camera_switches_t m_switches;
    int m_exitStatus = EXIT_Help;
};

} // namespace velk::fennick
