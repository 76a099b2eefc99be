// The desktop program's command line.
#include "desktop/arguments.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "velk/core/filename.h"

namespace velk::fennick {

namespace {

// Qt reads its own options from the same command line (Qt and its X11 platform): they are
// let through, with their value, rather than refused as unknown.
bool is_qt_option(const char* arg, bool& takes_value) {
    // Each name here takes the next argument as its value unless the value is joined with '=':
    // "-style fusion" uses two arguments, "--style=fusion" only one.
    static const char* const with_value[] = {
        "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
        "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
        "display",     "geometry",           "title",         "name",   "visual"};
    static const char* const alone[] = {"reverse", "widgetcount", "nograb",
                                        "dograb",  "sync",        "qmljsdebugger"};
    // A word without a leading dash is never taken as a Qt option, so it ends up as an unknown
    // parameter.
    if (arg[0] != '-')
        return false;
    // One or two dashes are accepted, so "-display" and "--display" both compare as "display".
    const char* name = arg[1] == '-' ? arg + 2 : arg + 1;
    const char* equals = strchr(name, '=');
    // The compared name stops at '=': for "--style=fusion" the name is "style=fusion" and the
    // length is 5.
    const size_t length = equals != nullptr ? size_t(equals - name) : strlen(name);
    auto same = [&](const char* option) {
        // Lengths must match exactly, so "sty" and "styles" do not match "style".
        return strlen(option) == length && strncmp(option, name, length) == 0;
    };
    for (const char* option : with_value)
        if (same(option)) {
            takes_value = equals == nullptr;
            return true;
        }
    for (const char* option : alone)
        if (same(option)) {
            takes_value = false;
            return true;
        }
    return false;
}

} // namespace

Arguments::Arguments(QObject* parent) : QObject(parent) {}

void Arguments::Usage(FILE* out) const {
    const QByteArray name = m_processName.toUtf8();
    ::fprintf(out, "Usage: %s [options]\n", name.constData());
    ::fprintf(out,
              "Options:\n"
              "  -r, --run      Specifies a script file to run immediately\n"
              "  -d, --disable  Disable support for all cameras\n"
              "  -h, --help     Show this help message\n"
              "%s",
              camera_switches_usage());
    fflush(out);
}

bool Arguments::Parse(int argc, char** argv) {
    // Without an argv nothing is read and the command line counts as good.
    if (argc < 1 || argv == nullptr)
        return true;
    m_processName = QString::fromUtf8(argv[0]);
    for (int i = 1; i < argc;) {
        const char* arg = argv[i];
        std::string error;
        // The simulated-camera switches are tried first. A negative result means the error text
        // was filled in. This loop moves i only in the branches below, so a positive result relies
        // on the call having moved i past what it took.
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
            filename_t script;
            // filename_set makes the path absolute. QString::fromUtf8 copies the text before
            // filename_release frees the record.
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
            m_exitStatus = EXIT_Help;
            return false;
        } else if (bool takes_value = false; is_qt_option(arg, takes_value)) {
            if (takes_value && i + 1 >= argc) {
                fprintf(stderr, "No value specified for parameter: %s\n", arg);
                m_exitStatus = EXIT_Usage;
                return false;
            }
            // "-display :0" steps over two arguments; "-display=:0" or "-sync" steps over one.
            i += takes_value ? 2 : 1;
        } else {
            // A mistyped option must not start a session the user did not ask for (a
            // misspelt --simulate would start with no cameras at all).
            fprintf(stderr, "Unknown parameter: %s\n", arg);
            Usage(stderr);
            m_exitStatus = EXIT_Usage;
            return false;
        }
    }
    // Also reached when argv holds only the process name.
    return true;
}

} // namespace velk::fennick
