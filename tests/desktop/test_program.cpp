// The built program as the user starts it: the command line without a display, start-up
// with its log files, the upgrade from an earlier version, and an orderly end on SIGTERM.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <csignal>
#include <filesystem>
#include <string>

#include "application_fixture.h"

using velk::test_support::program_environment;
using velk::test_support::program_run_t;
using velk::test_support::read_text;
using velk::test_support::TempFolderTest;
using velk::test_support::write_text;

namespace {

class ProgramTest : public TempFolderTest {
  protected:
    // Runs the program to its end (a command line that stops before the window).
    program_run_t Run(const QStringList& arguments, const std::string& display) {
        QProcess process;
        process.setProcessEnvironment(program_environment(root, display));
        process.start(FENNICK_PROGRAM, arguments);
        return Finish(process);
    }

    // Starts the program on the tests' private X display, waits until its log has the entry
    // `awaited` and ends it with SIGTERM, as a desktop session ending would.
    program_run_t RunAndQuit(const QStringList& arguments,
                             const std::string& awaited = "Application started") {
        QProcess process;
        Start(process, arguments, awaited);
        return Quit(process);
    }

    // Starts the program and waits until its log has the entry `awaited`.
    void Start(QProcess& process, const QStringList& arguments, const std::string& awaited) {
        const std::string earlier = LogText();
        process.setProcessEnvironment(program_environment(root, "x11"));
        process.start(FENNICK_PROGRAM, arguments);
        EXPECT_TRUE(process.waitForStarted(30000));
        WaitForLog(process, earlier, awaited);
        EXPECT_EQ(process.state(), QProcess::Running);
    }

    // Ends a started program with SIGTERM and waits for it.
    program_run_t Quit(QProcess& process) {
        Terminate(process);
        return Finish(process);
    }

    // Bounded wait until this run's log (not the `earlier` one) has `awaited`; not a timing
    // check. Waiting for output also reads it, so the child never blocks on a full
    // standard output.
    bool WaitForLog(QProcess& process, const std::string& earlier, const std::string& awaited) {
        const std::string log = DataFolder() + "/fennick_log.txt";
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 90000 && process.state() == QProcess::Running) {
            const std::string text = read_text(log);
            if (text != earlier && text.find(awaited) != std::string::npos)
                return true;
            process.waitForReadyRead(10);
        }
        return false;
    }

    void Terminate(QProcess& process) {
        // A program that already ended has no id: kill(0) would end this whole test run.
        const pid_t pid = pid_t(process.processId());
        if (pid > 0)
            kill(pid, SIGTERM);
    }

    program_run_t Finish(QProcess& process) {
        program_run_t run;
        EXPECT_TRUE(process.waitForFinished(60000));
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.status = process.exitCode();
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    std::string LogText() { return read_text(DataFolder() + "/fennick_log.txt"); }
    std::string OptionsText() { return read_text(DataFolder() + "/fennick_options.json"); }
};

} // namespace

TEST_F(ProgramTest, HelpPrintsTheUsageWithoutADisplayOrALogFile) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const program_run_t run = Run({option}, "none");
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.find(std::string("Usage: ") + FENNICK_PROGRAM + " [options]\n"), 0u);
        for (const char* line : {"  -r, --run      Specifies a script file to run immediately\n",
                                 "  -d, --disable  Disable support for all cameras\n",
                                 "  -h, --help     Show this help message\n", "--simulate-ptp N"})
            EXPECT_NE(run.out.find(line), std::string::npos) << line;
        EXPECT_FALSE(std::filesystem::exists(DataFolder() + "/fennick_log.txt"));
    }
}

TEST_F(ProgramTest, BadCommandLinesAndAMissingDisplayFailWithAReason) {
    struct failure_case_t {
        const char* name;
        QStringList arguments;
        int status;
        const char* message;
    } cases[] = {
        {"run without a value", {"-d", "-r"}, 2, "No value specified for parameter: -r\n"},
        {"bad camera count", {"--simulate-ptp", "x"}, 2, "--simulate-ptp needs a number"},
        {"unknown option", {"--simulte"}, 2, "Unknown parameter: --simulte\nUsage: "},
        {"no display", {"--simulate"}, 1, "no display"},
    };
    for (const failure_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const program_run_t run = Run(c.arguments, "none");
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(DataFolder() + "/fennick_log.txt"));
    }
}

TEST_F(ProgramTest, TwoStartsKeepThePreviousLogAndRecordTheUpgrade) {
    std::filesystem::create_directories(DataFolder());
    write_text(DataFolder() + "/fennick_options.json",
               R"({"lastVersion": "v2.17", "feedbackCounter": 3})");

    const program_run_t first = RunAndQuit({"--simulate"});
    EXPECT_FALSE(first.crashed);
    EXPECT_EQ(first.status, 0);
    const std::string firstLog = LogText();
    for (const char* entry :
         {"General    info] Log opened: linux ", "APP    info] Fennick v2.18 (linux ",
          ") vanilla\n", "APP    info] Identified OS: ",
          "APP    info] Detected upgrade from version: v2.17\n", "Application started",
          "Quit requested by a signal", "Options saved to: ", "Log file closed"})
        EXPECT_NE(firstLog.find(entry), std::string::npos) << entry;
    // The entries on standard output are the log's.
    EXPECT_NE(first.out.find("Detected upgrade from version: v2.17"), std::string::npos);
    std::string options = OptionsText();
    EXPECT_NE(options.find("\"lastVersion\": \"v2.18\""), std::string::npos) << options;
    EXPECT_NE(options.find("\"feedbackCounter\": 8"), std::string::npos) << options;

    // The second start is no upgrade; the first run's log is kept as the previous log.
    const program_run_t second = RunAndQuit({"-d"});
    EXPECT_FALSE(second.crashed);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(read_text(DataFolder() + "/fennick_prevlog.txt"), firstLog);
    const std::string secondLog = LogText();
    EXPECT_NE(secondLog.find("Application started"), std::string::npos);
    EXPECT_EQ(secondLog.find("Detected upgrade"), std::string::npos);
    EXPECT_EQ(secondLog.find("--bogus"), std::string::npos);
}

TEST_F(ProgramTest, AFirstStartRecordsTheVersionWithoutAnUpgradeEntry) {
    const program_run_t run = RunAndQuit({});
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(LogText().find("Detected upgrade"), std::string::npos);
    const std::string options = OptionsText();
    EXPECT_NE(options.find("\"lastVersion\": \"v2.18\""), std::string::npos) << options;
    EXPECT_NE(options.find("\"feedbackCounter\": 8"), std::string::npos) << options;
}

TEST_F(ProgramTest, ADarkQssReplacesTheBuiltInStyleSheet) {
    std::filesystem::create_directories(DataFolder());
    write_text(DataFolder() + "/dark.qss", "QWidget { color: rgb(1, 2, 3); }\n");
    const program_run_t run = RunAndQuit({});
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(LogText().find("Using custom stylesheet: " + DataFolder() +
                             "/dark.qss\nQWidget { color: rgb(1, 2, 3); }\n"),
              std::string::npos);
}

TEST_F(ProgramTest, TheScriptOfTheCommandLineRunsOnceStarted) {
    const std::string script = root + "/first \"script\" $(x).tcl";
    write_text(script, "puts \"cameras: [Fennick GetNumCameras]\"\nputs \"script done\"\n");
    const program_run_t run =
        RunAndQuit({"--simulate", "-r", QString::fromStdString(script)}, "script done");
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.status, 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("Running script from command line: " + script + "\n"), std::string::npos);
    EXPECT_NE(log.find("cameras: "), std::string::npos);
    EXPECT_NE(log.find("script done"), std::string::npos);
}

TEST_F(ProgramTest, ASecondStartBringsTheFirstForwardAndLeavesItsFilesAlone) {
    QProcess first;
    Start(first, {"--disable"}, "Application started");
    const std::string log = LogText();
    const program_run_t second = Run({"--disable"}, "x11");
    EXPECT_FALSE(second.crashed);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("Fennick is already running (process "), std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("It was asked to come forward."), std::string::npos) << second.err;
    // The first program's log was neither renamed nor restarted.
    EXPECT_FALSE(std::filesystem::exists(DataFolder() + "/fennick_prevlog.txt"));
    EXPECT_EQ(LogText().rfind(log, 0), 0u);
    QElapsedTimer waited;
    waited.start();
    while (LogText().find("asked this program to come forward") == std::string::npos &&
           waited.elapsed() < 10000)
        first.waitForReadyRead(10);
    EXPECT_NE(LogText().find("A second start asked this program to come forward"),
              std::string::npos);
    const program_run_t run = Quit(first);
    EXPECT_EQ(run.status, 0);
    // Once the first has ended, the next start is the only one again, even after a kill -9
    // (the lock goes with the process).
    QProcess killed;
    Start(killed, {"--disable"}, "Application started");
    kill(pid_t(killed.processId()), SIGKILL);
    killed.waitForFinished(30000);
    EXPECT_EQ(RunAndQuit({"--disable"}).status, 0);
}

TEST_F(ProgramTest, QuittingStopsARunningScriptAtOnce) {
    const std::string script = root + "/endless.tcl";
    write_text(script, "puts \"looping\"\nwhile {1} { after 50 }\n");
    const program_run_t run =
        RunAndQuit({"--disable", "-r", QString::fromStdString(script)}, "looping");
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.status, 0);
    const std::string log = LogText();
    // The script is stopped, not waited for until its thread is given up.
    EXPECT_EQ(log.find("Forcing thread termination"), std::string::npos) << log;
    EXPECT_NE(log.find("Log file closed"), std::string::npos);
}

// SIGTERM while the camera thread is still coming up (the simulated cameras wait for a
// file, as a slow bus scan would) ends start-up there, without waiting for the cameras:
// no window, the files saved, status 0 as for any quit by a signal.
TEST_F(ProgramTest, ASignalWhileTheCamerasComeUpEndsStartUpInOrder) {
    const std::string gate = root + "/cameras-ready";
    QProcessEnvironment environment = program_environment(root, "x11");
    environment.insert("FENNICK_TESTCAMERA_START_GATE", QString::fromStdString(gate));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(FENNICK_PROGRAM, {"--simulate"});
    ASSERT_TRUE(process.waitForStarted(30000));
    EXPECT_TRUE(WaitForLog(process, "", "Simulated cameras wait for"));
    Terminate(process);
    EXPECT_TRUE(WaitForLog(process, "", "Start-up stopped by a signal"));
    // Let go only now, so that the camera thread can end in order.
    write_text(gate, "");
    const program_run_t run = Finish(process);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.status, 0);
    const std::string log = LogText();
    const size_t stopped = log.find("Start-up stopped by a signal");
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(stopped, log.find("CameraProcessor initialised")) << log;
    for (const char* entry :
         {"Quit requested by a signal", "Options saved to: ", "Log file closed"})
        EXPECT_NE(log.find(entry), std::string::npos) << entry;
    for (const char* entry :
         {"Application started", "Failed to start application logic", "Forcing thread termination"})
        EXPECT_EQ(log.find(entry), std::string::npos) << entry;
}
