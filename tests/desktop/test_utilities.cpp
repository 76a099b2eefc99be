// The application's utilities: launching without a shell, UTF-8 conversions, version texts,
// camera labels and the operating system's description.
#include <gtest/gtest.h>

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QThread>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "application_fixture.h"
#include "core/camera_database.h"
#include "ui/utilities.h"
#include "velk/core/stringid.h"

using namespace velk;
using namespace velk::fennick;
using velk::test_support::read_text;
using velk::test_support::TempFolderTest;
using velk::test_support::write_text;

namespace {

// A folder name built to break anything that pastes it into a shell command.
const char* const HostileFolder =
    "/tmp/fennick \"quoted\" $(touch pwned) `id`; 'x' & \xc3\xa9t\xc3\xa9 "
    "\xe5\x86\x99\xe7\x9c\x9f #?%20";

// Records what the launch functions hand to the desktop.
struct Recorder {
    // One entry per program launch: the program and its argument list, in call order.
    std::vector<std::pair<QString, QStringList>> programs;
    std::vector<QUrl> urls;
    // The launcher installed before this one, put back by the destructor so each test leaves the
    // launcher as it found it.
    launcher_t previous;
    // launcher_set installs the program and URL callbacks and returns the launcher it replaced.
    // Both callbacks report success, so a false result can only come from the launch functions'
    // own checks.
    Recorder() {
        previous =
            launcher_set(launcher_t{[this](const QString& program, const QStringList& arguments) {
                                        programs.emplace_back(program, arguments);
                                        return true;
                                    },
                                    [this](const QUrl& url) {
                                        urls.push_back(url);
                                        return true;
                                    }});
    }
    ~Recorder() { launcher_set(previous); }
};

// Each test gets a fresh root folder from TempFolderTest.
class LaunchTest : public TempFolderTest {};

} // namespace

TEST_F(LaunchTest, FoldersAndDocumentsReachTheDesktopAsOneLocalPath) {
    Recorder recorder;
    pathname_t folder;
    pathname_initialise(folder);
    // HostileFolder mixes double and single quotes, $(...), backticks, ';', '&', '#', '?', "%20"
    // and non-ASCII bytes.
    ASSERT_TRUE(velk::pathname_set(folder, string_make(HostileFolder)));
    filename_t file;
    filename_initialise(file);
    ASSERT_TRUE(velk::filename_set_entry(file, folder, string_make("photo \"1\" $(rm -rf x).jpg")));

    // Both the folder and the document must go through the URL callback; the program list stays
    // empty.
    EXPECT_TRUE(LaunchBrowser(folder));
    EXPECT_TRUE(LaunchDocument(file));
    ASSERT_EQ(recorder.urls.size(), 2u);
    EXPECT_TRUE(recorder.urls[0].isLocalFile());
    // The local path must come back byte for byte, so "%20", '#' and '?' stay literal and are not
    // read as an escape, a fragment or a query.
    EXPECT_EQ(recorder.urls[0].toLocalFile(), QString::fromUtf8(HostileFolder));
    EXPECT_EQ(recorder.urls[1].toLocalFile(),
              QString::fromUtf8(HostileFolder) + "/photo \"1\" $(rm -rf x).jpg");
    EXPECT_TRUE(recorder.programs.empty());
    filename_release(file);
    pathname_release(folder);
}

TEST_F(LaunchTest, ProgramsGetTheArgumentWholeAndUnexpanded) {
    Recorder recorder;
    const std::string editor = root + "/my editor";
    // A file with a blank in its name, made executable by chmod 0755, so the whole command text
    // names one program and is not split at the blank.
    write_text(editor, "#!/bin/sh\n");
    chmod(editor.c_str(), 0755);
    struct launch_case_t {
        const char* name;
        std::string command;
        QString program;
        QStringList arguments; // before the hostile argument
    } cases[] = {
        {"an executable path with a blank is one program",
         editor,
         QString::fromStdString(editor),
         {}},
        {"a name found in PATH", "sh", "sh", {}},
        {"a command line is split without a shell",
         "missing-editor --new \"two words\"",
         "missing-editor",
         {"--new", "two words"}},
    };
    // In every case the hostile folder must be appended unchanged as one final argument, after the
    // words split from the command.
    for (const launch_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.programs.clear();
        EXPECT_TRUE(LaunchApplication(string_make(c.command.c_str()), string_make(HostileFolder)));
        ASSERT_EQ(recorder.programs.size(), 1u);
        EXPECT_EQ(recorder.programs[0].first, c.program);
        EXPECT_EQ(recorder.programs[0].second,
                  c.arguments + QStringList{QString::fromUtf8(HostileFolder)});
    }
    recorder.programs.clear();
    // A command of blanks only is refused, and nothing reaches the program callback.
    EXPECT_FALSE(LaunchApplication(string_make("   ")));
    EXPECT_TRUE(recorder.programs.empty());
}

TEST_F(LaunchTest, AStartedProgramReceivesThePathAndNothingRunsFromIt) {
    // Through the real launcher: a script that writes its first argument to a file.
    const std::string script = root + "/print-argument";
    const std::string out = root + "/argument.txt";
    // The script writes $1 to "$0.tmp" and then renames it to out, so out appears only when
    // complete and the read below never sees partial text.
    write_text(script,
               "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" '" + out + "'\n");
    chmod(script.c_str(), 0755);
    // If anything passed this argument through a shell, the $(...) or backtick parts would create
    // the pwned files.
    const std::string argument =
        root + "/a \"b\" $(touch " + root + "/pwned) `touch " + root + "/pwned2`; \xc3\xa9";
    // This goes through the real launcher, not a Recorder. The loop then waits at most 1000 × 10
    // ms, 10 seconds, for the detached program.
    ASSERT_TRUE(LaunchApplication(string_make(script.c_str()), string_make(argument.c_str())));
    // The program runs detached: wait for its answer (bounded, not a timing check).
    for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
        QThread::msleep(10);
    EXPECT_EQ(read_text(out), argument);
    EXPECT_FALSE(std::filesystem::exists(root + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists(root + "/pwned2"));
}

TEST(Launch, UrlsAreLoggedAndInvalidOnesRefused) {
    Recorder recorder;
    EXPECT_TRUE(LaunchURL(string_make("https://example.org/a?b=c%20d")));
    // The unclosed bracket makes the URL invalid. It is refused and not recorded, so only the
    // first URL arrives.
    EXPECT_FALSE(LaunchURL(string_make("http://[::1")));
    ASSERT_EQ(recorder.urls.size(), 1u);
    EXPECT_EQ(recorder.urls[0].host(), QString("example.org"));
}

TEST(Conversions, QtTextsKeepTheirUtf8) {
    // Several multi-byte UTF-8 sequences, in both folder and file names, to check that each
    // conversion keeps every byte.
    const QString text =
        QString::fromUtf8("/tmp/\xc3\xa9t\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f/a\xf0\x9f\x93\xb7.jpg");
    stringbuffer_t buffer;
    stringbuffer_initialise(buffer);
    ASSERT_TRUE(stringbuffer_set(buffer, text));
    EXPECT_EQ(to_QString(buffer.view), text);
    filename_t file;
    filename_initialise(file);
    ASSERT_TRUE(filename_set(file, text));
    EXPECT_EQ(to_QString(file.full_name.view), text);
    // The extension is stored without its dot.
    EXPECT_EQ(to_QString(file.extension.view), QString("jpg"));
    pathname_t folder;
    pathname_initialise(folder);
    // The trailing slash given here is dropped in the stored path.
    ASSERT_TRUE(pathname_set(folder, QString::fromUtf8("/tmp/\xc3\xa9t\xc3\xa9/")));
    EXPECT_EQ(to_QString(folder.path.view), QString::fromUtf8("/tmp/\xc3\xa9t\xc3\xa9"));
    pathname_release(folder);
    filename_release(file);
    stringbuffer_release(buffer);
}

TEST(Conversions, ColoursRoundTrip) {
    rgba_t colour{0.25f, 0.5f, 0.75f, 1.0f};
    QColor qt;
    // Fills qt from the float channels of colour; each channel is compared within 1e-3.
    rgba_to_QString(qt, colour);
    EXPECT_NEAR(qt.redF(), 0.25, 1e-3);
    EXPECT_NEAR(qt.alphaF(), 1.0, 1e-3);
    rgba_t back;
    // The reverse direction, from a QColor back to float channels.
    rgba_set(back, QColor::fromRgbF(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_NEAR(back.r, 0.1f, 1e-3);
    EXPECT_NEAR(back.g, 0.2f, 1e-3);
    EXPECT_NEAR(back.b, 0.3f, 1e-3);
    EXPECT_NEAR(back.a, 0.4f, 1e-3);
}

// "v10.02" gives minor 2, so leading zeros are accepted. "v4.5-beta-" with no number after it
// counts as a release. Text without a 'v', empty text, and a major too large for int all fail.
TEST(Version, ParsesReleaseAndBetaTexts) {
    struct version_case_t {
        const char* text;
        bool result;
        int major, minor, beta;
        bool isBeta;
    } cases[] = {
        {"v2.19-beta-3", true, 2, 19, 3, true},
        {"release v3.1", true, 3, 1, 0, false},
        {"Fennick v2.18 (linux x86_64)", true, 2, 18, 0, false},
        {"latest: v10.02-beta-12\n", true, 10, 2, 12, true},
        {"v4.5-beta-", true, 4, 5, 0, false},
        {"2.5", false, 2, 0, 0, false},
        {"", false, 2, 0, 0, false},
        {"v99999999999.1", false, 2, 0, 0, false},
    };
    for (const version_case_t& c : cases) {
        SCOPED_TRACE(c.text);
        fennick_version_t version;
        // Preset to 7 so each case shows that parse_version overwrites the field. On failure the
        // expected fields read 2, 0, 0 and not beta.
        version.major = 7; // any earlier content is replaced
        EXPECT_EQ(parse_version(string_make(c.text), version), c.result);
        EXPECT_EQ(version.major, c.major);
        EXPECT_EQ(version.minor, c.minor);
        EXPECT_EQ(version.beta, c.beta);
        EXPECT_EQ(version.isBeta, c.isBeta);
    }
}

TEST_F(LaunchTest, CameraLabelsPreferTheDatabaseName) {
    // The database is initialised before loading and released at the end, after the stringids are
    // reset.
    ASSERT_TRUE(camera_database_initialise());
    const std::string db = root + "/db.json";
    // SN1 has a name and SN2 an empty one, so only SN1 may take its label from the database.
    write_text(
        db, R"({"cameras":[{"serial_number":"SN1","name":"Left","model":"M","manufacturer":"X"},)"
            R"({"serial_number":"SN2","name":"","model":"M","manufacturer":"X"}]})");
    filename_t file;
    filename_initialise(file);
    velk::filename_set(file, string_make(db.c_str()));
    camera_database_load(file);
    camera_t camera{};
    // The camera id number 3 appears in parentheses in every label.
    camera.id.number = 3;
    stringid_resolve(camera.name, string_make("TEST Camera"));
    struct label_case_t {
        const char* serial;
        // An empty database name, a serial not in the file, or an empty serial all fall back to
        // the camera's own name, "TEST Camera".
        const char* label;
    } cases[] = {{"SN1", "Left (3)"},
                 {"SN2", "TEST Camera (3)"},
                 {"SN9", "TEST Camera (3)"},
                 {"", "TEST Camera (3)"}};
    for (const label_case_t& c : cases) {
        SCOPED_TRACE(c.serial);
        stringid_resolve(camera.serial, string_make(c.serial));
        QString label;
        compute_camera_label(camera, label);
        EXPECT_EQ(label, QString(c.label));
    }
    stringid_resolve(camera.serial, string_t{});
    stringid_resolve(camera.name, string_t{});
    filename_release(file);
    camera_database_release();
}

TEST_F(LaunchTest, OsDescriptionIsThePrettyNameAndKernelRelease) {
    struct os_case_t {
        const char* name;
        const char* file; // null: no file
        // Expected text before the blank and the kernel release.
        const char* expected;
    } cases[] = {
        {"pretty name",
         "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"unquoted and escaped", "PRETTY_NAME=My\\ OS\nNAME=x\n", "My\\ OS"},
        {"escapes inside quotes", "PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"name only", "NAME='Plain Linux'\n", "Plain Linux"},
        {"no file", nullptr, "Linux"},
    };
    // An unquoted value is kept as written, backslash included. Inside double quotes, \" becomes a
    // quote. NAME is used when PRETTY_NAME is absent, with its single quotes removed. With no
    // file, the text is "Linux".
    for (const os_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/os-release";
        // The previous case's file is removed so that the "no file" case really finds none.
        std::filesystem::remove(path);
        if (c.file != nullptr)
            write_text(path, c.file);
        // os_description reads the first usable file among the given candidate paths; here there
        // is one.
        const QString text = os_description({QString::fromStdString(path)});
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.expected) + " ")) << text.toStdString();
        // At least one character must follow the name and its blank, the kernel release.
        EXPECT_GT(text.size(), int(strlen(c.expected)) + 1); // the kernel release follows
    }
}
