// The process-wide log: entries, modules, levels, handlers and the hex dump.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "velk/core/debug.h"
#include "velk/core/log.h"

using namespace velk;

namespace {

// Both modules start with index 0 and the same name; LevelsAndSharedRegistration registers both
// and expects one shared index, so the two records share one slot and its level bits.
log_module_t test_module = {0, "LogTest"};
log_module_t test_module_twin = {0, "LogTest"};
// Never passed to log_register_module, so its index stays 0 when EntryHeaderLayout writes through
// it.
log_module_t never_registered = {0, "Loose"};

} // namespace

// Level names are right-aligned to the width of WARNING, so info gets four spaces after the module
// name, ERROR three and WARNING one, as the expectations below show.
TEST(Log, EntryHeaderLayout) {
    test_support::LogCapture log;
    log_register_module(LOG_Message);
    // Clearing after the registration leaves only the entries written below in the captured text.
    log.Clear();
    log_writef(LEVEL_Info, LOG_Message, "value %d", 7);
    log_writef(LEVEL_Error, LOG_General, "bad");
    log_writef(LEVEL_Warning, LOG_General, "careful");
    std::string text = log.Text();
    // [hh:mm:ss.mmm  Message    info] value 7
    std::regex info(R"(^\[\d\d:\d\d:\d\d\.\d\d\d  Message    info\] value 7\n)");
    EXPECT_TRUE(std::regex_search(text, info)) << text;
    EXPECT_NE(text.find(" General   ERROR] bad\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" General WARNING] careful\n"), std::string::npos) << text;
    // A module never registered logs with the first module's levels, under its own name.
    log_writef(LEVEL_Info, never_registered, "loose");
    EXPECT_TRUE(log.Contains("   Loose    info] loose\n")) << log.Text();
}

// Starts from a closed log so log_open opens afresh; standard output is captured before the call
// because the capture handler isn't installed yet.
TEST(Log, OpenAndCloseEntries) {
    // Opening installs the default handler, so the first entry goes to standard output.
    log_close();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(log_open());
    std::string opened = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(opened.find("   info] Log opened: " + std::string(log_platform()) + "\n"),
              std::string::npos)
        << opened;
#if defined(__linux__) && defined(__x86_64__) && !defined(__clang__)
    // Only this compiler and target have a fixed expected platform text; other builds just check
    // that the entry contains whatever log_platform reports.
    EXPECT_STREQ(log_platform(), "linux x86_64 gcc");
#endif
    std::string text;
    {
        // The capture is made while the log is open, so it sees both the closing entry and
        // anything written after close.
        test_support::LogCapture log;
        log_close();
        log_writef(LEVEL_Info, LOG_General, "after close");
        text = log.Text();
    }
    EXPECT_NE(text.find("info] Log closed\n"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);
    // "Log closed\n" is 11 characters, so the closing entry must be the last text written.
    EXPECT_EQ(text.substr(text.size() - 11), "Log closed\n");
}

TEST(Log, LevelsAndSharedRegistration) {
    test_support::LogCapture log;
    log_register_module(test_module);
    log_register_module(test_module_twin);
    EXPECT_EQ(test_module.index, test_module_twin.index);
    EXPECT_NE(test_module.index, LOG_General.index);

    log.Clear();
    // Debug entries are off for a newly registered module, so nothing is written.
    log_writef(LEVEL_Debug, test_module, "hidden");
    EXPECT_EQ(log.Text(), "");
    log_enable(LEVEL_Debug, test_module_twin, true); // the twin shares the level bits
    log_writef(LEVEL_Debug, test_module, "shown");
    EXPECT_TRUE(log.Contains("LogTest   debug] shown\n"));
    // Levels combine as bit flags: one call clears debug and info together, while error stays on.
    log_enable(LEVEL_Debug | LEVEL_Info, test_module, false);
    log.Clear();
    log_writef(LEVEL_Info, test_module, "quiet");
    log_writef(LEVEL_Error, test_module, "loud");
    EXPECT_FALSE(log.Contains("quiet"));
    EXPECT_TRUE(log.Contains("loud"));
}

// The trailing | shows formatting went on past the 5000-character argument instead of stopping
// inside it.
TEST(Log, LongTextIsWrittenWhole) {
    test_support::LogCapture log;
    std::string text(5000, 'z');
    log.Clear();
    log_writef(LEVEL_Info, LOG_General, "%s|", text.c_str());
    EXPECT_TRUE(log.Contains(text + "|\n"));
}

// Bytes 0-15 are 0x41..0x50, byte 16 is 0x00 and bytes 17-19 are 0x7E, 0x7F and 0x80, giving one
// full row and a short row with printable, control and high bytes.
TEST(Log, HexDumpOfTwentyBytes) {
    test_support::LogCapture log;
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<unsigned char>(i < 16 ? 0x41 + i : i == 16 ? 0x00 : 0x7e + i - 17);
    log.Clear();
    ASSERT_TRUE(log_begin(LEVEL_Info, LOG_General));
    log_print(bytes, 20);
    log_end();
    std::string text = log.Text();
    // In the short row each missing byte is three spaces, plus one for the gap between the halves,
    // so the text column starts where it does on a full row; 0x00, 0x7F and 0x80 show as dots and
    // 0x7E as ~.
    std::string expected = "20 bytes\n"
                           "00000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  "
                           "|ABCDEFGHIJKLMNOP|\n"
                           "00000010  00 7E 7F 80" +
                           std::string(4 * 3, ' ') + " " + std::string(8 * 3, ' ') + "  |.~..|\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// The entry handler gets the level, the module name and the entry text without header or trailing
// newline, and runs after the output handler has had the same text.
TEST(Log, EntryHandlerGetsWholeEntriesAfterTheirPieces) {
    test_support::LogCapture log;
    struct seen_t {
        unsigned level;
        std::string module, text;
        bool pieces_before; // the output handler already had the entry's text
    };
    std::vector<seen_t> seen;
    // The lambda captures nothing, so it reaches the capture through this static pointer and
    // reaches the list through the user argument.
    static test_support::LogCapture* capture = nullptr;
    capture = &log;
    log_set_entry_handler(
        [](unsigned level, const char* module, const char* text, void* user) {
            auto* list = static_cast<std::vector<seen_t>*>(user);
            list->push_back({level, module, text, capture->Contains(text)});
        },
        &seen);
    log_writef(LEVEL_Warning, LOG_General, "first %d", 1);
    // An entry made of pieces, one of them a lone newline, is handed on once, whole.
    ASSERT_TRUE(log_begin(LEVEL_Info, LOG_Message));
    log_print("\n");
    log_print("printed by a script");
    log_end();
    // Clearing the entry handler stops further calls, so "not seen" adds nothing and the list
    // stays at two.
    log_set_entry_handler(nullptr, nullptr);
    log_writef(LEVEL_Info, LOG_General, "not seen");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].level, unsigned(LEVEL_Warning));
    EXPECT_EQ(seen[0].module, "General");
    EXPECT_EQ(seen[0].text, "first 1");
    EXPECT_EQ(seen[1].level, unsigned(LEVEL_Info));
    EXPECT_EQ(seen[1].module, "Message");
    EXPECT_EQ(seen[1].text, "\nprinted by a script");
    EXPECT_TRUE(seen[0].pieces_before && seen[1].pieces_before);
}

TEST(Log, NullHandlerRestoresStandardOutput) {
    test_support::LogCapture log;
    // A null handler sends entries to standard output even with a non-null user pointer, and the
    // capture stops receiving them.
    log_set_handler(nullptr, reinterpret_cast<void*>(1));
    ::testing::internal::CaptureStdout();
    log_writef(LEVEL_Info, LOG_General, "to stdout");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("info] to stdout\n"), std::string::npos);
    EXPECT_FALSE(log.Contains("to stdout"));
}

TEST(Debug, AssertCallsHandlerOnlyOnFailure) {
    std::string seen;
    // The handler gets the message text only for a false condition; clearing it afterwards keeps
    // later asserts from writing into this local string once it is gone.
    debug_assert_set_handler(
        [](const char* text, void* context) { *static_cast<std::string*>(context) += text; },
        &seen);
    debug_assert(true, "fine");
    debug_assert(false, "broken");
    debug_assert_set_handler(nullptr, nullptr);
    EXPECT_EQ(seen, "broken");
    EXPECT_FALSE(is_debugger_attached());
}
