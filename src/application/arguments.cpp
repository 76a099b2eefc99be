// The desktop program's command line.
#include "application/arguments.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "velk/core/filename.h"

namespace velk::fennick {

Arguments::Arguments(QObject* parent) : QObject(parent) {}

void Arguments::Usage() const {
    const QByteArray name = m_processName.toUtf8();
    ::printf("Usage: %s [options]\n", name.constData());
    ::printf("Options:\n"
             "  -r, --run      Specifies a script file to run immediately\n"
             "  -d, --disable  Disable support for all cameras\n"
             "  -h, --help     Show this help message\n"
             "%s",
             camera_switches_usage());
    fflush(stdout);
}

bool Arguments::Parse(int argc, char** argv) {
    // With no arguments at all, nothing is parsed and the defaults stand.
    if (argc < 1 || argv == nullptr)
        return true;
    m_processName = QString::fromUtf8(argv[0]);
    for (int i = 1; i < argc;) {
        const char* arg = argv[i];
        std::string error;
        // Camera switches are tried first: a negative result is a usage error, and a positive one
        // means they took the argument, so the loop goes on without looking at it here.
        const int camera = camera_switches_parse(m_switches, argc, argv, i, error);
        if (camera < 0) {
            fprintf(stderr, "%s\n", error.c_str());
            m_exitStatus = EXIT_Usage;
            return false;
        }
        if (camera > 0)
            continue;
        if (strcmp(arg, "-r") == 0 || strcmp(arg, "--run") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "No value specified for parameter: %s\n", arg);
                m_exitStatus = EXIT_Usage;
                return false;
            }
            // The path is passed through a filename and read back as its full name before it is
            // stored.
            filename_t script;
            filename_initialise(script);
            filename_set(script, string_make(argv[i + 1]));
            m_autoScript = QString::fromUtf8(script.full_name.view.text);
            filename_release(script);
            i += 2;
        } else if (strcmp(arg, "-d") == 0 || strcmp(arg, "--disable") == 0) {
            m_disableCameras = true;
            ++i;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            Usage();
            // Help ends the parse with false, like an error, but with its own exit status.
            m_exitStatus = EXIT_Help;
            return false;
        } else {
            // An unknown parameter is only reported; parsing goes on and can still succeed.
            fprintf(stderr, "Unknown parameter: %s\n", arg);
            ++i;
        }
    }
    return true;
}

} // namespace velk::fennick
