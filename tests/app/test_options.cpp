// The options record: defaults, the options file (one key at a time, wrong types, floats
// under a German locale, damaged files), the driver switches and setting keys from text.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <vector>

#include "app_fixture.h"
#include "core/options.h"
#include "velk/camera/camera_processor.h"

using namespace velk;
using namespace velk::fennick;
using namespace velk::test_support;

namespace {

// Saved checks that the save succeeded and returns the bytes written, so tests can compare files
// as exact text.
class Options : public AppFilesTest {
  protected:
    // The file a record writes, as text.
    std::string Saved(options_t& options) {
        EXPECT_TRUE(options_save(options));
        return read_text(to_std(options.file.full_name.view));
    }
};

// Keeps only lines that end in a newline, so text after the last newline is dropped; "{\n}\n"
// gives "{" and "}".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace

TEST_F(Options, WithoutAFileTheDefaultsHold) {
    OptionsRecord r;
    options_t& o = r.options;
    // With no file yet, loading fails with a warning and every field keeps what options_reset set.
    EXPECT_FALSE(options_load(o));
    EXPECT_TRUE(log.Contains("WARNING] Unable to load options")) << log.Text();
    // Paths follow the fixture's environment: the options and database files sit in the data
    // folder, and photos go under HOME's Pictures.
    EXPECT_EQ(r.Path(), DataFolder() + "/fennick_options.json");
    EXPECT_EQ(to_std(o.photoPath.path.view), root + "/home/Pictures/Fennick");
    EXPECT_EQ(to_std(o.liveViewPath.path.view), root + "/home/Pictures/Fennick/LiveView");
    EXPECT_EQ(to_std(o.scriptFile.full_name.view), root + "/home/Pictures/Fennick/script.tcl");
    EXPECT_EQ(to_std(o.databaseFile.full_name.view), DataFolder() + "/fennick_db.json");
    EXPECT_EQ(to_std(o.filenameExpression.view), "FNK_[S]");
    EXPECT_EQ(to_std(o.defaultDisplayMode.view), "Active Camera");
    EXPECT_EQ(to_std(o.defaultStorage.view), "Not set");
    EXPECT_TRUE(o.autoView);
    EXPECT_FALSE(o.autoConnect);
    EXPECT_TRUE(o.supportNikonType9);
    EXPECT_EQ(o.presetIndex, -1);
    EXPECT_EQ(o.lineHistory, 4000);
    EXPECT_FLOAT_EQ(o.gridSpacing, 1.4f);
    EXPECT_FLOAT_EQ(o.backgroundColour.a, 1.0f);
    EXPECT_FLOAT_EQ(o.gridColour.r, 1.0f);
    EXPECT_FALSE(std::filesystem::exists(r.Path())) << "loading never writes";

    // The pictures folder the desktop names wins over HOME.
    setenv("XDG_PICTURES_DIR", (root + "/Bilder").c_str(), 1);
    // options_reset reads XDG_PICTURES_DIR again, so a value set after the first reset takes
    // effect only at the next reset.
    options_reset(o);
    EXPECT_EQ(to_std(o.photoPath.path.view), root + "/Bilder/Fennick");
}

TEST_F(Options, SavedFileHoldsEveryKeyInOrderAndReadsBackTheSame) {
    OptionsRecord a;
    options_t& o = a.options;
    pathname_set(o.photoPath, view(root + "/shoot"));
    pathname_set(o.liveViewPath, view(root + "/frames"));
    stringbuffer_set(o.uniqueTag, string_make("Studio B"));
    o.autoView = false;
    o.scanBatchNum = true;
    o.sequenceNum = 1234;
    o.gridSpacing = 2.75f;
    o.gridColour = rgba_t{0.25f, 0.5f, 0.75f, 0.125f};
    std::string text = Saved(o);

    // Keys in the order of the table, one to a line, two spaces in; no presets key yet.
    std::vector<std::string> lines = Lines(text);
    // More than sixty lines, because each key has a line of its own and the colours spread over
    // several lines.
    ASSERT_GT(lines.size(), 60u);
    EXPECT_EQ(lines.front(), "{");
    EXPECT_EQ(lines[1], "  \"photoPath\": \"" + root + "/shoot\",");
    EXPECT_EQ(lines[2], "  \"liveViewPath\": \"" + root + "/frames\",");
    EXPECT_EQ(lines.back(), "}");
    size_t last = 0;
    // Each key must come after the one before it, which checks the table's order without listing
    // every key; gridSpacing is also checked for six decimals.
    for (const char* key : {"\"databaseFile\"", "\"defaultDisplayMode\"", "\"generateFilename\"",
                            "\"supportNikonType1\"", "\"supportPTP\"", "\"scanBatchNum\"",
                            "\"feedbackCounter\"", "\"gridColumns\"", "\"gridSpacing\": 2.750000",
                            "\"backgroundColour\"", "\"gridColour\""}) {
        size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_NE(text.find("\"gridColour\": {\n    \"red\": 0.250000,\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("presets"), std::string::npos);

    OptionsRecord b;
    ASSERT_TRUE(options_load(b.options));
    // The load logs the path with the file's text after it, starting with the opening brace on the
    // next line.
    EXPECT_TRUE(log.Contains("Options loaded from: " + a.Path() + "\n{"));
    EXPECT_EQ(b.options.presets.count, 0u);
    // A second save from the loaded record gives the same bytes, so every key survives a load and
    // a save.
    EXPECT_EQ(Saved(b.options), text);
}

TEST_F(Options, TheLiveViewFolderFollowsTheDownloadFolderUnlessTheFileNamesOne) {
    const std::string pictures = root + "/home/Pictures/Fennick";
    // A liveViewPath equal to the Pictures default counts as following photoPath, so with
    // photoPath /srv/shoot it becomes /srv/shoot/LiveView and is not written back.
    const struct {
        const char* name;
        std::string file;
        std::string live_view;
        bool written; // a save writes the key
    } cases[] = {
        {"only the download folder", R"({ "photoPath": "/srv/shoot" })", "/srv/shoot/LiveView",
         false},
        {"the default written back by an earlier version",
         R"({ "photoPath": "/srv/shoot", "liveViewPath": ")" + pictures + R"(/LiveView" })",
         "/srv/shoot/LiveView", false},
        {"a folder of its own", R"({ "photoPath": "/srv/shoot", "liveViewPath": "/srv/lv" })",
         "/srv/lv", true},
        {"nothing named", "{}", pictures + "/LiveView", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OptionsRecord r;
        std::filesystem::create_directories(DataFolder());
        write_text(r.Path(), c.file);
        ASSERT_TRUE(options_load(r.options));
        EXPECT_EQ(to_std(r.options.liveViewPath.path.view), c.live_view);
        const std::string saved = Saved(r.options);
        // The key appears in the saved file only in the third case, where the live-view folder is
        // one of its own.
        EXPECT_EQ(saved.find("liveViewPath") != std::string::npos, c.written) << saved;
        // What was saved reads back the same, and a download folder changed by hand in it
        // takes a following live-view folder along.
        OptionsRecord again;
        // Loading the saved file again gives the same live-view folder, whether or not the key was
        // written.
        ASSERT_TRUE(options_load(again.options));
        EXPECT_EQ(to_std(again.options.liveViewPath.path.view), c.live_view);
    }

    // A preset that moves the download folder moves a following live-view folder too, and
    // leaves one of its own where it is.
    OptionsRecord r;
    pathname_t folder;
    pathname_initialise(folder);
    pathname_set(folder, string_make("/srv/other"));
    // Moving the download folder to /srv/other takes a following live-view folder along to
    // /srv/other/LiveView.
    options_set_photo_path(r.options, folder);
    EXPECT_EQ(to_std(r.options.liveViewPath.path.view), "/srv/other/LiveView");
    // Once the live-view folder has a path of its own, moving the download folder to /srv/third
    // leaves it at /srv/lv.
    pathname_set(r.options.liveViewPath, string_make("/srv/lv"));
    pathname_set(folder, string_make("/srv/third"));
    options_set_photo_path(r.options, folder);
    EXPECT_EQ(to_std(r.options.liveViewPath.path.view), "/srv/lv");
    pathname_release(folder);
}

TEST_F(Options, AKeyInTheFileChangesOnlyThatOption) {
    OptionsRecord defaults;
    // The defaults as lines, to compare line by line with a record loaded from a file that names
    // one key.
    const std::vector<std::string> before = Lines(Saved(defaults.options));
    // Overwrites the file Saved has just written; the unknown key is ignored when loading.
    write_text(defaults.Path(), "{ \"gridRows\": 20, \"noSuchKey\": 5 }");
    OptionsRecord r;
    ASSERT_TRUE(options_load(r.options));
    const std::vector<std::string> after = Lines(Saved(r.options));
    // The line count is the same because the unknown key is not written back, and every line
    // except gridRows matches the defaults.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        if (before[i].find("gridRows") != std::string::npos)
            EXPECT_EQ(after[i], "  \"gridRows\": 20,");
        else
            EXPECT_EQ(after[i], before[i]);
}

TEST_F(Options, WrongTypesReadAsTheGettersDefaultsAndNonsenseKeepsTheDefault) {
    OptionsRecord r;
    std::filesystem::create_directories(DataFolder());
    // Booleans are given a text or a number, numbers are given texts, a colour lacks its alpha,
    // paths are given a number or an empty text, and counters are set below 1.
    write_text(r.Path(), R"({
        "autoView": "yes", "useCustomEditor": 1, "reviewTime": "5", "applicationName": 7,
        "gridSpacing": "wide", "backgroundColour": { "red": 0.5, "green": 0.25, "blue": 1 },
        "gridColour": "white", "photoPath": 12, "liveViewPath": "",
        "sequenceNum": 0, "batchNum": -4, "gridRows": "many", "liveViewDataLimit": 3
    })");
    options_t& o = r.options;
    ASSERT_TRUE(options_load(o));
    // As the getters give them: false, 0, an empty text, 0.0, a missing colour member 0.
    EXPECT_FALSE(o.autoView);
    EXPECT_FALSE(o.useCustomEditor);
    EXPECT_EQ(o.reviewTime, 0);
    EXPECT_EQ(to_std(o.applicationName.view), "");
    EXPECT_FLOAT_EQ(o.gridSpacing, 0.0f);
    EXPECT_FLOAT_EQ(o.backgroundColour.r, 0.5f);
    EXPECT_FLOAT_EQ(o.backgroundColour.b, 1.0f);
    // Alpha is missing from the object, so it reads as 0 rather than keeping the default of 1.
    EXPECT_FLOAT_EQ(o.backgroundColour.a, 0.0f);
    EXPECT_FLOAT_EQ(o.gridColour.g, 1.0f) << "a colour that is not an object is not read";
    // An empty or missing path would mean the current folder, and photo numbers start at
    // 1: those keep the defaults, and say so.
    EXPECT_EQ(to_std(o.photoPath.path.view), root + "/home/Pictures/Fennick");
    EXPECT_EQ(to_std(o.liveViewPath.path.view), root + "/home/Pictures/Fennick/LiveView");
    EXPECT_EQ(o.sequenceNum, 1);
    EXPECT_EQ(o.batchNum, 1);
    // gridRows, given a text, keeps its default of 10, while liveViewDataLimit takes the 3 it was
    // given.
    EXPECT_EQ(o.gridRows, 10);
    EXPECT_EQ(o.liveViewDataLimit, 3);
    EXPECT_TRUE(log.Contains("Option photoPath is not a path")) << log.Text();
    EXPECT_TRUE(log.Contains("Option sequenceNum below 1")) << log.Text();
}

TEST_F(Options, FloatsRoundTripUnderAGermanLocale) {
    // Saves the current locale name so it can be put back; the test is skipped when neither German
    // locale name exists.
    const std::string previous = setlocale(LC_ALL, nullptr);
    if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && setlocale(LC_ALL, "de_DE.utf8") == nullptr)
        GTEST_SKIP() << "no German locale on this machine";
    char probe[16];
    ::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    // Confirms the locale really writes a decimal comma; otherwise the test would say nothing
    // about output that is independent of the locale.
    ASSERT_STREQ(probe, "1,5") << "the locale writes a decimal comma";
    OptionsRecord a;
    a.options.gridSpacing = 1.4f;
    a.options.backgroundColour = rgba_t{0.1f, 0.2f, 0.3f, 0.4f};
    std::string text = Saved(a.options);
    OptionsRecord b;
    bool loaded = options_load(b.options);
    // The locale is restored before any assertion, so a failing ASSERT cannot leave later tests
    // under the German locale.
    setlocale(LC_ALL, previous.c_str());
    // The file still holds decimal points with six digits, and loading reads them back as the same
    // floats.
    EXPECT_NE(text.find("\"gridSpacing\": 1.400000,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"alpha\": 0.400000"), std::string::npos) << text;
    ASSERT_TRUE(loaded);
    EXPECT_FLOAT_EQ(b.options.gridSpacing, 1.4f);
    EXPECT_FLOAT_EQ(b.options.backgroundColour.g, 0.2f);
}

TEST_F(Options, ADamagedFileIsKeptAsideBeforeTheDefaultsAreWritten) {
    // Each case fails in its own way; the embedded NUL is given with its length, 18 bytes, so the
    // string keeps " }" after it.
    struct Case {
        const char* name;
        std::string contents;
        const char* says;
    } cases[] = {
        {"not JSON", "{ \"gridRows\": 20, oops", "is not valid JSON"},
        {"cut short", "{ \"gridRows\": 20,\n  \"photoPath\": \"/ho", "is not valid JSON"},
        {"an array", "[1, 2, 3]", "does not hold an object"},
        {"empty", "", "cannot be read"},
        {"a NUL inside", std::string("{ \"gridRows\": 2\0 }", 18), "is not valid JSON"},
    };
    std::filesystem::create_directories(DataFolder());
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptionsRecord r;
        write_text(r.Path(), c.contents);
        log.Clear();
        // Each load fails, keeps the default gridRows of 10, and logs both the reason and the
        // file's path.
        EXPECT_FALSE(options_load(r.options));
        EXPECT_EQ(r.options.gridRows, 10);
        EXPECT_TRUE(log.Contains(c.says)) << log.Text();
        EXPECT_TRUE(log.Contains("ERROR] Options file " + r.Path())) << log.Text();
        // Each damaged file gets a name of its own; none replaces an earlier one.
        std::string aside =
            r.Path() + (kept.empty() ? ".bad" : ".bad" + std::to_string(kept.size() + 1));
        EXPECT_TRUE(log.Contains("kept as " + aside)) << log.Text();
        EXPECT_EQ(read_text(aside), c.contents);
        kept.push_back(aside);
        // The next save writes a fresh file and leaves the kept one alone.
        EXPECT_TRUE(options_save(r.options));
        EXPECT_NE(read_text(r.Path()).find("\"gridRows\": 10"), std::string::npos);
    }
    // After all the saves, each kept file still holds the text of its own case.
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(read_text(kept[i]), cases[i].contents) << kept[i];
}

TEST_F(Options, ADamagedFileThatCannotBeKeptAsideIsNeverSavedOver) {
    OptionsRecord r;
    std::filesystem::create_directories(DataFolder());
    // Every name for a kept file is taken.
    write_text(r.Path() + ".bad", "older");
    for (int n = 2; n < 100; ++n)
        write_text(r.Path() + ".bad" + std::to_string(n), "older");
    write_text(r.Path(), "{ broken");
    // The load fails and the file stays where it is, because it cannot be moved aside.
    EXPECT_FALSE(options_load(r.options));
    EXPECT_TRUE(log.Contains("cannot be kept aside")) << log.Text();
    // The save refuses to overwrite the unreadable file, so its contents stay as they were.
    EXPECT_FALSE(options_save(r.options));
    EXPECT_TRUE(log.Contains("ERROR] Failed to save options")) << log.Text();
    EXPECT_EQ(read_text(r.Path()), "{ broken");
    // Once the file reads again, saving does too.
    write_text(r.Path(), "{ \"gridRows\": 3 }");
    EXPECT_TRUE(options_load(r.options));
    EXPECT_TRUE(options_save(r.options));
    // gridRows 3 from the file is written back with a comma after it, since it is not the last
    // key.
    EXPECT_NE(read_text(r.Path()).find("\"gridRows\": 3,"), std::string::npos);
}

TEST_F(Options, AReadOnlyRecordNeitherMovesNorWritesTheFile) {
    OptionsRecord r;
    std::filesystem::create_directories(DataFolder());
    write_text(r.Path(), "{ broken");
    // Set before loading, so the damaged file is neither moved aside nor replaced.
    r.options.readOnly = true;
    EXPECT_FALSE(options_load(r.options));
    EXPECT_TRUE(log.Contains("the defaults are used")) << log.Text();
    EXPECT_FALSE(options_save(r.options));
    EXPECT_EQ(read_text(r.Path()), "{ broken");
    // Only the damaged file is in the folder: there is no .bad copy and no new file.
    EXPECT_EQ(list_folder(DataFolder()).size(), 1u);
}

TEST_F(Options, ASaveThatCannotWriteSaysSoAndLeavesTheOldFile) {
    OptionsRecord r;
    std::string text = Saved(r.options);
    // A folder where the temporary file should go: the write cannot be finished.
    write_text(root + "/blocker", "a file, not a folder");
    OptionsRecord blocked;
    // Places the file under a path whose parent is a plain file, so no temporary file can be
    // created there.
    filename_set(blocked.options.file, view(root + "/blocker/fennick_options.json"));
    EXPECT_FALSE(options_save(blocked.options));
    EXPECT_TRUE(log.Contains("ERROR] Failed to save options")) << log.Text();
    // The other record's file is untouched by the failed save.
    EXPECT_EQ(read_text(r.Path()), text);
    EXPECT_EQ(list_folder(DataFolder()).size(), 1u) << "no temporary file left behind";
}

TEST_F(Options, DisablingTheCamerasLastsOneRunAndIsNeverSaved) {
    OptionsRecord r;
    options_t& o = r.options;
    o.supportNikonD80 = false;
    // With true, the camera processor's static support flags are turned off, while the record's
    // own fields keep their values, so saving still writes them as they were.
    options_apply_driver_switches(o, true);
    EXPECT_FALSE(CameraProcessor::SupportCanonEOS);
    EXPECT_FALSE(CameraProcessor::SupportPTP);
    EXPECT_TRUE(o.supportPTP);
    std::string text = Saved(o);
    EXPECT_NE(text.find("\"supportPTP\": true"), std::string::npos);
    EXPECT_NE(text.find("\"supportCanonEOS\": true"), std::string::npos);
    // A field turned off in the record is saved as false, whatever the switch says.
    EXPECT_NE(text.find("\"supportNikonD80\": false"), std::string::npos);

    // Passing false turns the static flags back on.
    options_apply_driver_switches(o, false);
    EXPECT_TRUE(CameraProcessor::SupportPTP);
    EXPECT_TRUE(CameraProcessor::SupportCanonEOS);
}

TEST_F(Options, KeysSetFromText) {
    OptionsRecord r;
    options_t& o = r.options;
    // Each row gives a key, a text value and part of the expected error, or null when the value is
    // taken; the rows run in order on one record.
    struct Case {
        const char* key;
        const char* value;
        const char* error; // null when the value is taken
    } cases[] = {
        {"generateFilename", "yes", nullptr},
        {"autoConnect", "maybe", "takes true or false, not 'maybe'"},
        {"sequenceNum", "42", nullptr},
        {"sequenceNum", "0", "takes a whole number of at least 1, not '0'"},
        {"sequenceNum", "4x", "takes a whole number of at least 1"},
        {"presetIndex", "-3", nullptr},
        {"gridSpacing", "2.5", nullptr},
        {"gridSpacing", "2,5", "takes a number, not '2,5'"},
        {"photoPath", "relative/shoot/", nullptr},
        {"photoPath", "", "takes a path"},
        {"uniqueTag", "", nullptr},
        {"gridColour", "white", "cannot be set here"},
        {"presets", "x", "unknown option key 'presets'"},
        {"colour", "red", "unknown option key 'colour'"},
    };
    stringbuffer_t error;
    stringbuffer_initialise(error);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        stringbuffer_clear(error);
        version_t before = o.version;
        bool ok = options_set_value(o, string_make(c.key), string_make(c.value), error);
        EXPECT_EQ(ok, c.error == nullptr) << to_std(error.view);
        // The version moves exactly when a value is taken, so a refused value changes nothing that
        // a watcher of the version could see.
        EXPECT_EQ(version_equal(before, o.version), !ok);
        if (c.error != nullptr) {
            EXPECT_NE(to_std(error.view).find(c.error), std::string::npos) << to_std(error.view);
        }
    }
    stringbuffer_release(error);
    EXPECT_TRUE(o.generateFilename);
    // Still 42, because the refused 0 and 4x changed nothing; gridSpacing likewise keeps 2.5
    // despite the refused 2,5.
    EXPECT_EQ(o.sequenceNum, 42);
    EXPECT_FLOAT_EQ(o.gridSpacing, 2.5f);
    EXPECT_EQ(to_std(o.uniqueTag.view), "");
    // A relative photoPath is made absolute against the current folder, and its trailing slash is
    // dropped.
    EXPECT_EQ(to_std(o.photoPath.path.view),
              std::filesystem::current_path().string() + "/relative/shoot");
}
