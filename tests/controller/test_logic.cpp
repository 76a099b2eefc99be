// The controller headless (Qt's offscreen platform, no OpenGL) with the simulated
// cameras: start and stop, the script that runs for new photos, sequence numbers reset
// at start, and the warning for a name that fails validation.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "controller/launchers.h"
#include "controller/logic.h"
#include "controller_environment.h"
#include "core/camera_database.h"
#include "core/options.h"
#include "file_helpers.h"
#include "qt_wait.h"
#include "velk/core/file.h"
#include "velk/core/log.h"
#include "velk/message/distributor.h"
#include "velk/message/msghub.h"
#include "velk/tcl/tcl_script.h"

using namespace velk;
using namespace velk::fennick;

namespace {

std::string read_file(const std::string& path) { return test_support::read_text(path); }

// mkdtemp rewrites the trailing XXXXXX of this writable array in place and creates the directory,
// so the array cannot be a string literal; on failure the empty string it returns makes SetUp stop
// the test.
std::string make_temp_folder() {
    char name[] = "/tmp/fennick_logic_XXXXXX";
    return mkdtemp(name) != nullptr ? std::string(name) : std::string();
}

// Runs the Qt event loop (and so the controller's tick) until `done` or the time-out.
bool wait_for(const std::function<bool()>& done, int milliseconds = 20000) {
    return test_support::qt_wait_for(done, milliseconds);
}

// Each test gets a fresh temporary folder that holds HOME and the XDG folders, plus options at
// their defaults; the controller is not started in SetUp, so a test can change options first, as
// the sequence-number and validation tests do.
class LogicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder();
        ASSERT_FALSE(folder.empty());
        ASSERT_TRUE(test_support::controller_environment_open(folder, options));
    }
    void TearDown() override {
        // The controller goes first because controller_environment_close expects it gone; the
        // folder is removed last, after everything that might write into it is closed.
        logic.reset();
        test_support::controller_environment_close(options);
        std::filesystem::remove_all(folder);
    }
    void StartLogic() {
        // Three cameras: controller_start waits until the data surface lists three simulated
        // cameras and returns null if they never come, which the assertion turns into a failed
        // test.
        logic = test_support::controller_start(options, test_support::simulated_cameras(), 3);
        ASSERT_NE(logic, nullptr);
    }
    // Makes camera 0 the active one and connects it.
    void ConnectFirstCamera() {
        CameraDataSurface& surface = logic->Surface();
        // handleConnect acts on the active camera, so it is set before the call; the wait then
        // pumps the event loop until the asynchronous connection shows on the surface.
        surface.activeCamera = surface.GetCamera(0).id;
        logic->handleConnect();
        ASSERT_TRUE(wait_for([&] { return surface.GetCamera(0).connected; }));
    }
    // Only photos with downloaded set count, so a photo that is listed but refused (for example by
    // filename validation) leaves the count unchanged.
    int DownloadedPhotos() {
        int count = 0;
        for (const photo_t& photo : logic->Surface().photos)
            count += photo.downloaded ? 1 : 0;
        return count;
    }

    std::string folder;
    options_t options;
    std::unique_ptr<Logic> logic;
};

} // namespace

// After Stop both the options file and the camera database file must exist, and the database text
// must mention "serial"; the second Stop checks that stopping an already stopped controller does
// nothing harmful.
TEST_F(LogicTest, StartsTheServiceAndStopsItInOrderSavingWhatItKeeps) {
    StartLogic();
    EXPECT_TRUE(logic->IsStarted());
    ConnectFirstCamera();
    logic->Stop();
    EXPECT_FALSE(logic->IsStarted());
    EXPECT_TRUE(file_exists(options.file.full_name.view)); // options saved at stop
    EXPECT_TRUE(file_exists(options.databaseFile.full_name.view));
    EXPECT_NE(read_file(options.databaseFile.full_name.view.text).find("serial"),
              std::string::npos);
    logic->Stop(); // twice is harmless
}

TEST_F(LogicTest, EventsArriveWithoutWaitingForTheTick) {
    StartLogic();
    // With the tick at a minute, photoTaken can only arrive inside the 20 second wait if the
    // camera's event itself wakes the loop.
    logic->SetTickMilliseconds(60000); // from here on only arrivals wake the loop
    ConnectFirstCamera();
    int taken = 0;
    QObject::connect(logic.get(), &Logic::photoTaken, [&taken](photo_t) { ++taken; });
    logic->handleShoot();
    ASSERT_TRUE(wait_for([&] { return taken == 1; }));
}

// The script appends "run" and its first argument to a marker file, then takes a photo with camera
// 0; exactly one line in the marker proves the script's own photo did not start it again.
TEST_F(LogicTest, AutomaticScriptRunsForUserPhotosButNotForItsOwn) {
    std::string marker = folder + "/runs.txt";
    std::string script = folder + "/on_photo.tcl";
    {
        std::ofstream out(script);
        // The braces keep the marker path literal in Tcl, and mode "a" appends, so every run adds
        // its own line instead of replacing the last one.
        out << "set f [open {" << marker << "} a]\n"
            << "puts $f \"run [lindex $argv 0]\"\n"
            << "close $f\n"
            << "Fennick SetActiveCamera 0\n"
            << "Fennick TakePhoto\n";
    }
    filename_set(options.scriptFile, string_make(script.c_str()));
    // Names are generated from "shot_[S4]", which the sequence-number test below shows expanding
    // to a four-digit number such as shot_0001.
    stringbuffer_set(options.filenameExpression, string_make("shot_[S4]"));
    options.generateFilename = true;
    StartLogic();
    ConnectFirstCamera();
    // The script file is set in the options before start, and LoadScript must succeed before
    // auto-run is enabled.
    ASSERT_TRUE(logic->LoadScript());
    logic->handleEnableAutoRun(true);
    logic->handleShoot();
    // The user's photo runs the script once; the script's own photo does not run it again.
    ASSERT_TRUE(wait_for([&] {
        // Both conditions are needed: two downloaded photos (the user's and the script's), and the
        // script finished, so the marker is complete before it is read.
        return DownloadedPhotos() == 2 && logic->GetScript().GetState() == TclScript::Finished;
    }));
    // The predicate is never true, so this only runs the event loop for 300 ms to let any extra
    // script run happen.
    wait_for([] { return false; }, 300); // a late second run would show in the marker
    std::string runs = read_file(marker);
    EXPECT_EQ(runs, "run 0\n");
    EXPECT_STREQ(logic->Surface().GetPhoto(1).origin.text, "script");
}

TEST_F(LogicTest, ResetSequenceNumberStartsNumberingAtOne) {
    // Starting from 57 shows the reset: start sets the number to 1, the first photo is named
    // shot_0001, and the number then stands at 2.
    options.sequenceNum = 57;
    options.resetSequenceNum = true;
    stringbuffer_set(options.filenameExpression, string_make("shot_[S4]"));
    options.generateFilename = true;
    StartLogic();
    EXPECT_EQ(options.sequenceNum, 1);
    ConnectFirstCamera();
    logic->handleShoot();
    ASSERT_TRUE(wait_for([&] { return DownloadedPhotos() == 1; }));
    // rfind with position 0 only matches at the start, so equality with 0 is a starts-with test on
    // the photo name.
    EXPECT_EQ(std::string(logic->Surface().GetPhoto(0).name.text).rfind("shot_0001", 0), 0u)
        << logic->Surface().GetPhoto(0).name.text;
    EXPECT_EQ(options.sequenceNum, 2); // the next start goes on from here
}

TEST_F(LogicTest, ANameFailingValidationShowsTheWarning) {
    // The pattern is one that the photo's generated name does not match, so the download is
    // refused and the warning text below is expected.
    stringbuffer_set(options.filenameValidation, string_make("^never$"));
    StartLogic();
    ConnectFirstCamera();
    QString warning;
    QObject::connect(logic.get(), &Logic::warningShown,
                     [&warning](const QString& text) { warning = text; });
    logic->handleShoot();
    ASSERT_TRUE(wait_for([&] { return !warning.isEmpty(); }));
    EXPECT_EQ(warning.toStdString(),
              "The photo did not pass filename validation and has not been downloaded.");
    // The file name and photo name are printed only when the assertion fails, to show what was
    // downloaded anyway.
    EXPECT_EQ(DownloadedPhotos(), 0) << logic->Surface().GetPhoto(0).filename.text << " / "
                                     << logic->Surface().GetPhoto(0).name.text;
}

// Three shots are waited for one at a time, so the photos hold ids 0, 1 and 2 in order before the
// rollback.
TEST_F(LogicTest, RollbackDeletesFromTheGivenPhotoOnAndNoPhotoMeansNothing) {
    StartLogic();
    ConnectFirstCamera();
    for (int shots = 1; shots <= 3; ++shots) {
        logic->handleShoot();
        ASSERT_TRUE(wait_for([&] { return DownloadedPhotos() == shots; }));
    }
    CameraDataSurface& surface = logic->Surface();
    // Photo 2 is selected while the rollback is asked for photo 1, so deleting photos 1 and 2 but
    // not photo 0 shows the argument is used; the call with -1 must delete nothing, or photo 0
    // would be gone.
    surface.activePhoto = 2; // the rollback follows its argument, not the selection
    logic->handleRollback(-1);
    logic->handleRollback(1);
    ASSERT_TRUE(
        wait_for([&] { return surface.GetPhoto(1).deleted && surface.GetPhoto(2).deleted; }));
    EXPECT_FALSE(surface.GetPhoto(0).deleted);
    EXPECT_TRUE(file_exists(string_make(surface.GetPhoto(0).filename.text)));
}

TEST_F(LogicTest, TheEditorAndTheFolderOpenThroughTheLaunchers) {
    // The command contains both a program and an option; the program name never runs, because the
    // launchers are replaced below before any editing.
    stringbuffer_set(options.customEditor, string_make("no-such-editor --new-window"));
    options.useCustomEditor = true;
    StartLogic();
    ConnectFirstCamera();
    logic->handleShoot();
    ASSERT_TRUE(wait_for([&] { return DownloadedPhotos() == 1; }));
    QString program;
    QStringList arguments;
    QList<QUrl> opened;
    // launcher_set installs a pair of hooks, one that runs a program with arguments and one that
    // opens a URL, and returns the previous pair, which is put back at the end; both hooks record
    // what they get and report success.
    const launcher_t previous = launcher_set({[&](const QString& p, const QStringList& a) {
                                                  program = p;
                                                  arguments = a;
                                                  return true;
                                              },
                                              [&](const QUrl& url) {
                                                  opened << url;
                                                  return true;
                                              }});
    const QString photo = QString::fromUtf8(logic->Surface().GetPhoto(0).filename.text);
    // An editor command with options of its own: the program, its options, then the photo.
    logic->handleEdit();
    EXPECT_EQ(program.toStdString(), "no-such-editor");
    EXPECT_EQ(arguments, (QStringList{"--new-window", photo}));
    // Without it the desktop opens the photo; Browse shows its folder.
    options.useCustomEditor = false;
    logic->handleEdit();
    logic->handleBrowse();
    ASSERT_EQ(opened.size(), 2);
    // The first URL is the photo itself, from Edit without the custom editor; the second is its
    // folder, from Browse.
    EXPECT_EQ(opened[0].toLocalFile(), photo);
    EXPECT_EQ(opened[1].toLocalFile(), QFileInfo(photo).absolutePath());
    launcher_set(previous);
}

// InitGoogleTest removes its own flags from argv before Qt sees it, and QT_QPA_PLATFORM is set
// before the QApplication exists, so Qt picks the offscreen platform; the application object
// supplies the event loop that wait_for runs.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
