// The command line of the desktop program, parsed in process.
#include <gtest/gtest.h>

#include <QDir>
#include <string>
#include <vector>

#include "desktop/arguments.h"

using velk::fennick::Arguments;

namespace {

// One table row: the arguments after the program name, and the value each getter should report
// once Parse returns. The getters are checked even when parsing fails, so a failing row records
// what was already set before the stop: "a stray word stops" still expects disable true from the
// "-d" ahead of the word.
struct parse_case_t {
    const char* name;
    std::vector<std::string> args; // after argv[0]
    bool result;
    int status; // when the result is false
    bool disable;
    // An empty text means no script is expected. The loop prefixes a relative one with the current
    // folder, so "shoot.tcl" is compared with here + "/shoot.tcl".
    const char* script; // relative scripts are expected from the current folder
    bool simulate;
    // Expected simulated PTP camera count, 0 when --simulate-ptp is absent.
    int ptp;
};

// The args are taken by value, so inserting the program name leaves the table row untouched. The
// char pointers point into args' own strings and are collected only after the insert, so no
// reallocation moves them before Parse uses them.
bool parse(Arguments& arguments, std::vector<std::string> args) {
    args.insert(args.begin(), "fennick");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The trailing null mirrors the argv that main receives, where argv[argc] is null. It is not
    // counted in argc.
    argv.push_back(nullptr);
    // argc includes "fennick", so the row {"-d"} is parsed with argc 2.
    return arguments.Parse(int(args.size()), argv.data());
}

} // namespace

TEST(Arguments, ParsesEveryOptionAsDescribed) {
    // Read once, before any case, so an expected relative script such as "s/../shoot.tcl" resolves
    // to here + "/shoot.tcl".
    const QString here = QDir::currentPath();
    const parse_case_t cases[] = {
        {"nothing", {}, true, 0, false, "", false, 0},
        {"run long",
         {"--run", "/srv/a b/shoot.tcl"},
         true,
         0,
         false,
         "/srv/a b/shoot.tcl",
         false,
         0},
        {"run relative", {"-r", "s/../shoot.tcl"}, true, 0, false, "shoot.tcl", false, 0},
        {"run keeps UTF-8",
         {"-r", "/tmp/Fotos \xc3\xa9t\xc3\xa9/\xe5\x86\x99.tcl"},
         true,
         0,
         false,
         "/tmp/Fotos \xc3\xa9t\xc3\xa9/\xe5\x86\x99.tcl",
         false,
         0},
        {"disable", {"-d"}, true, 0, true, "", false, 0},
        {"disable long and switches",
         {"--disable", "--simulate", "--simulate-ptp", "2"},
         true,
         0,
         true,
         "",
         true,
         2},
        {"unknown stops", {"--simulte", "-d"}, false, Arguments::EXIT_Usage, false, "", false, 0},
        {"a stray word stops", {"-d", "extra"}, false, Arguments::EXIT_Usage, true, "", false, 0},
        {"Qt's own options pass",
         {"-platform", "xcb", "-style=fusion", "--reverse", "-display", ":1", "-d"},
         true,
         0,
         true,
         "",
         false,
         0},
        {"Qt option without its value",
         {"-platform"},
         false,
         Arguments::EXIT_Usage,
         false,
         "",
         false,
         0},
        {"run without a value", {"-d", "-r"}, false, Arguments::EXIT_Usage, true, "", false, 0},
        {"help stops at once", {"-h", "-d"}, false, Arguments::EXIT_Help, false, "", false, 0},
        {"help long", {"--help"}, false, Arguments::EXIT_Help, false, "", false, 0},
        {"bad camera count",
         {"--simulate-eos", "many"},
         false,
         Arguments::EXIT_Usage,
         false,
         "",
         false,
         0},
        {"camera count missing",
         {"--simulate-ptp"},
         false,
         Arguments::EXIT_Usage,
         false,
         "",
         false,
         0},
        {"options compared exactly",
         {"-D", "--Run", "x"},
         false,
         Arguments::EXIT_Usage,
         false,
         "",
         false,
         0},
    };
    for (const parse_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Arguments per case, so no state carries over from the previous row.
        Arguments arguments;
        EXPECT_EQ(parse(arguments, c.args), c.result);
        if (!c.result) {
            // A status is only compared after a failure: EXIT_Help when -h or --help stops
            // parsing, EXIT_Usage for any malformed line.
            EXPECT_EQ(arguments.exitStatus(), c.status);
        }
        // argv[0] is always "fennick" here, whatever the row.
        EXPECT_EQ(arguments.processName(), QString("fennick"));
        EXPECT_EQ(arguments.disableCameras(), c.disable);
        QString script = QString::fromUtf8(c.script);
        // An expected path starting with '/' is compared unchanged.
        if (!script.isEmpty() && !script.startsWith('/'))
            script = here + "/" + script;
        EXPECT_EQ(arguments.autoScript(), script);
        EXPECT_EQ(arguments.cameraSwitches().simulate, c.simulate);
        EXPECT_EQ(arguments.cameraSwitches().simulate_ptp, c.ptp);
    }
}
