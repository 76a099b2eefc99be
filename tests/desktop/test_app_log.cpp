// The application log: the log file with the previous run's kept, and the pipe to the log
// panel that drops the panel's copies rather than block a thread holding the log lock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "application_fixture.h"
#include "core/options.h"
#include "desktop/app_log.h"
#include "velk/core/filename.h"
#include "velk/core/log.h"

using namespace velk;
using namespace velk::fennick;
using velk::test_support::read_text;
using velk::test_support::TempFolderTest;
using velk::test_support::write_text;

namespace {

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// The log open with its files in the test's data folder.
class AppLogTest : public TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        pathname_initialise(folder);
        filename_initialise(logFile);
        filename_initialise(previousFile);
        velk::pathname_set(folder, string_make(DataFolder().c_str()));
        velk::filename_set_entry(logFile, folder, string_make("fennick_log.txt"));
        velk::filename_set_entry(previousFile, folder, string_make("fennick_prevlog.txt"));
        log_open();
        log_register_module(log_application);
    }
    void TearDown() override {
        log_close();
        filename_release(previousFile);
        filename_release(logFile);
        pathname_release(folder);
        TempFolderTest::TearDown();
    }
    std::string LogText() { return read_text(DataFolder() + "/fennick_log.txt"); }
    std::string PreviousText() { return read_text(DataFolder() + "/fennick_prevlog.txt"); }

    pathname_t folder;
    filename_t logFile;
    filename_t previousFile;
};

} // namespace

TEST_F(AppLogTest, EachRunKeepsThePreviousRunsLog) {
    // The data folder does not exist yet: the log makes it.
    for (const char* run : {"first run", "second run", "third run"}) {
        Log log(folder, logFile, previousFile, nullptr, false);
        EXPECT_TRUE(log.isFileOpen());
        log_writef(LEVEL_Info, log_application, "%s", run);
    }
    const std::string current = LogText();
    const std::string previous = PreviousText();
    EXPECT_NE(current.find("third run"), std::string::npos);
    EXPECT_EQ(current.find("second run"), std::string::npos);
    EXPECT_NE(previous.find("second run"), std::string::npos);
    EXPECT_EQ(previous.find("first run"), std::string::npos);
    // Opened with its path and the date; closed.
    EXPECT_NE(current.find("Log file opened: " + DataFolder() + "/fennick_log.txt"),
              std::string::npos);
    EXPECT_NE(current.find("APP    info] Date: "), std::string::npos);
    EXPECT_NE(current.find("Log file closed"), std::string::npos);
}

TEST_F(AppLogTest, AFileThatCannotBeOpenedIsReportedAndThePanelStillGetsTheLog) {
    std::filesystem::create_directories(DataFolder() + "/fennick_log.txt"); // a folder in the way
    Log log(folder, logFile, previousFile, nullptr, false);
    EXPECT_FALSE(log.isFileOpen());
    std::string panel;
    QObject::connect(&log, &Log::logMessage, [&](const char* text) { panel += text; });
    log_writef(LEVEL_Info, log_application, "still logged");
    log.handleUpdate();
    EXPECT_NE(panel.find("Failed to open log file \"" + DataFolder() + "/fennick_log.txt\""),
              std::string::npos);
    EXPECT_NE(panel.find("still logged"), std::string::npos);
}

TEST_F(AppLogTest, AFullPipeDropsPanelCopiesButNeverBlocksNorLosesFileEntries) {
    Log log(folder, logFile, previousFile, nullptr, false);
    std::string panel;
    QObject::connect(&log, &Log::logMessage, [&](const char* text) { panel += text; });
    const std::string filler(200, 'x');
    // The main thread, which alone drains the pipe, logs far more than the pipe holds: with a
    // waiting writer this would never return.
    int written = 0;
    while (log.droppedTexts() == 0 && written < 200000) {
        log_writef(LEVEL_Info, log_application, "main %d %s", written, filler.c_str());
        ++written;
    }
    ASSERT_GT(log.droppedTexts(), 0u);
    // Another thread does the same while the main thread is not reading.
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i)
            log_writef(LEVEL_Info, log_application, "other %d %s", i, filler.c_str());
    });
    other.join();
    const uint64_t dropped = log.droppedTexts();
    log.handleUpdate();
    log_writef(LEVEL_Info, log_application, "after the gap");
    log.handleUpdate();
    log.flush();

    const std::string file = LogText();
    EXPECT_EQ(count(file, "] main "), size_t(written));
    EXPECT_EQ(count(file, "] other "), 2000u);
    EXPECT_NE(file.find("after the gap"), std::string::npos);
    // The panel got what fitted, a note of the gap and what came after it.
    EXPECT_GT(count(panel, " main "), 0u);
    EXPECT_LT(count(panel, " main ") + count(panel, " other "), size_t(written) + 2000u);
    EXPECT_NE(panel.find("[" + std::to_string(dropped) + " log texts were not shown here"),
              std::string::npos);
    EXPECT_NE(panel.find("after the gap"), std::string::npos);
}

TEST_F(AppLogTest, AppendedTextReachesFileAndPanelButRestoresTheDefaultOutputWhenGone) {
    std::string panel;
    {
        Log log(folder, logFile, previousFile, nullptr, false);
        QObject::connect(&log, &Log::logMessage, [&](const char* text) { panel += text; });
        log.append("appended text\n");
        log.handleUpdate();
    }
    EXPECT_NE(LogText().find("appended text\n"), std::string::npos);
    EXPECT_NE(panel.find("appended text\n"), std::string::npos);
    // The log object is gone: the log goes on to standard output only, never to a freed object.
    log_writef(LEVEL_Info, log_application, "after the log object");
    EXPECT_EQ(LogText().find("after the log object"), std::string::npos);
}
