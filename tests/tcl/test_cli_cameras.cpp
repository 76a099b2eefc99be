// The runner's camera commands and simulated PTP cameras: --list-cameras, the
// --save-ptp-profile → --simulate-ptp-profile round trip, a script driving two
// simulated PTP cameras through the real framing, a script driving two simulated EOS
// cameras through the EOS driver, and an interrupt during a capture.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "file_helpers.h"

namespace {

struct CliRun {
    int status = -1;
    std::string out, err;
};

// Runs fennick-cli with a data folder under `root`.
CliRun cli(const std::string& root, const std::string& arguments) {
    const std::string out = root + "/out.txt", err = root + "/err.txt";
    std::string command = "XDG_DATA_HOME=" + root + "/data " + std::string(FENNICK_CLI) + " " +
                          arguments + " > " + out + " 2> " + err;
    int status = system(command.c_str());
    CliRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = velk::test_support::read_text(out);
    run.err = velk::test_support::read_text(err);
    return run;
}

class CliCameras : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/fennick-cli-cameras-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string root;
};

TEST_F(CliCameras, ListsEverySimulatedPtpCameraWithWhatItReports) {
    CliRun run = cli(root, "--disable --simulate-ptp 2 --list-cameras");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* says :
         {"Camera 0", "Camera 1", "Driver: MIC", "Serial: ", "Vendor extension: 0x", "Operations (",
          "0x100E InitiateCapture", "Events (", "Properties (", "0x5001 "}) {
        SCOPED_TRACE(says);
        EXPECT_NE(run.out.find(says), std::string::npos) << run.out;
    }
}

TEST_F(CliCameras, CommandsFailWithAClearMessage) {
    struct case_t {
        const char* name;
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {"no camera", "--disable --list-cameras", 1, "no camera found"},
        {"no PTP camera", "--disable --simulate --save-ptp-profile " + root + "/p", 1,
         "no connected PTP camera"},
        {"profile folder missing", "--disable --save-ptp-profile", 2, "needs the folder"},
        {"with a script", "--list-cameras x.tcl", 2, "without a script"},
        {"unreadable profile", "--disable --simulate-ptp-profile " + root + "/none --list-cameras",
         1, "no camera found"},
        {"unwritable folder", "--disable --simulate-ptp 1 --save-ptp-profile /proc/fennick", 1,
         "could not be saved"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        CliRun run = cli(root, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST_F(CliCameras, ASavedProfileReplaysAsTheSameCamera) {
    const std::string saved = root + "/saved", again = root + "/again";
    CliRun save = cli(root, "--disable --simulate-ptp 1 --save-ptp-profile " + saved);
    ASSERT_EQ(save.status, 0) << save.err;
    ASSERT_TRUE(std::filesystem::exists(saved + "/deviceinfo.bin"));
    ASSERT_TRUE(std::filesystem::exists(saved + "/profile.json"));

    // The replayed camera lists the same DeviceInfo...
    CliRun original = cli(root, "--disable --simulate-ptp 1 --list-cameras");
    CliRun replayed = cli(root, "--disable --simulate-ptp-profile " + saved + " --list-cameras");
    ASSERT_EQ(original.status, 0) << original.err;
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.out, original.out);

    // ...and saved again gives the same datasets, byte for byte.
    ASSERT_EQ(
        cli(root, "--disable --simulate-ptp-profile " + saved + " --save-ptp-profile " + again)
            .status,
        0);
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(saved)) {
        if (entry.is_directory() || entry.path().extension() != ".bin")
            continue;
        std::string relative = std::filesystem::relative(entry.path(), saved).string();
        SCOPED_TRACE(relative);
        EXPECT_EQ(velk::test_support::read_text(again + "/" + relative),
                  velk::test_support::read_text(entry.path().string()));
        ++files;
    }
    EXPECT_GT(files, 1u);
}

TEST_F(CliCameras, ASavedEosProfileReplaysAsTheSameBody) {
    const std::string saved = root + "/eos", again = root + "/eos-again";
    CliRun save = cli(root, "--disable --simulate-eos 1 --save-ptp-profile " + saved);
    ASSERT_EQ(save.status, 0) << save.out << save.err;
    EXPECT_NE(save.out.find("Saved the EOS profile"), std::string::npos) << save.out;
    // The replayed body is found by the EOS driver and saves the same bytes again.
    CliRun replay =
        cli(root, "--disable --simulate-ptp-profile " + saved + " --save-ptp-profile " + again);
    ASSERT_EQ(replay.status, 0) << replay.out << replay.err;
    EXPECT_NE(replay.out.find("Saved the EOS profile"), std::string::npos) << replay.out;
    for (const char* file : {"deviceinfo.bin", "events.bin"}) {
        SCOPED_TRACE(file);
        const std::string first = velk::test_support::read_text(saved + "/" + file);
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(velk::test_support::read_text(again + "/" + file), first);
    }
}

TEST_F(CliCameras, AScriptDrivesTwoSimulatedPtpCamerasAsItDrivesTheTestCameras) {
    const std::string script = root + "/shoot.tcl";
    velk::test_support::write_text(script, "Fennick DetectCameras\n"
                                           "Fennick EnableMultiMode\n"
                                           "Fennick Connect\n"
                                           // The D800 body records to its card unless
                                           // told to hand its photos over.
                                           "Fennick Set Storage Disk\n"
                                           "puts \"taken: [Fennick TakePhoto]\"\n"
                                           "puts \"cameras: [Fennick GetNumCameras]\"\n");
    CliRun run =
        cli(root, "--disable --simulate-ptp 2 --option photoPath=" + root + "/photos " + script);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("taken: 1"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("cameras: 2"), std::string::npos) << run.out;
    size_t photos = 0;
    if (std::filesystem::exists(root + "/photos"))
        for (const auto& entry : std::filesystem::directory_iterator(root + "/photos"))
            photos += entry.is_regular_file();
    EXPECT_EQ(photos, 2u) << run.out << run.err;
}

TEST_F(CliCameras, AScriptDrivesTwoSimulatedEosCamerasThroughTheEosDriver) {
    const std::string script = root + "/shoot.tcl";
    velk::test_support::write_text(script, "Fennick DetectCameras\n"
                                           "Fennick EnableMultiMode\n"
                                           "Fennick Connect\n"
                                           "puts \"taken: [Fennick TakePhoto]\"\n"
                                           "puts \"cameras: [Fennick GetNumCameras]\"\n");
    CliRun run =
        cli(root, "--disable --simulate-eos 2 --option photoPath=" + root + "/photos " + script);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("taken: 1"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("cameras: 2"), std::string::npos) << run.out;
    size_t photos = 0;
    if (std::filesystem::exists(root + "/photos"))
        for (const auto& entry : std::filesystem::directory_iterator(root + "/photos"))
            photos += entry.is_regular_file();
    EXPECT_EQ(photos, 2u) << run.out << run.err;
}

TEST_F(CliCameras, ScriptSetsEveryListedValueAndARefusedPropertyAnswersZero) {
    // The Nikon body's qualities are texts with spaces ("7360x4912 JPEG Fine"); its
    // exposure program is read-only, as the body's mode dial sets it.
    const std::string script = root + "/values.tcl";
    velk::test_support::write_text(
        script, "Fennick DetectCameras\n"
                "Fennick Connect\n"
                "set values [Fennick GetList Quality]\n"
                "puts \"listed: [llength $values]\"\n"
                "set taken 0\n"
                "foreach v $values {\n"
                "    incr taken [Fennick Set Quality $v]\n"
                "}\n"
                "puts \"taken: $taken\"\n"
                "puts \"first: [lindex $values 0]\"\n"
                "puts \"read-only: [Fennick Set ProgramMode [Fennick Get ProgramMode]]\"\n"
                "puts continued\n");
    CliRun run =
        cli(root, "--disable --simulate-ptp 1 --option photoPath=" + root + "/photos " + script);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // 3 sizes by 3 JPEG compressions, and the 4 RAW kinds at the largest size only.
    EXPECT_NE(run.out.find("listed: 13\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("taken: 13\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("first: 7360x4912 JPEG Basic\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("read-only: 0\ncontinued\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.find("WARNING: Fennick Set: ProgramMode cannot be set on camera "),
              std::string::npos)
        << run.err;
}

// Interrupted while its camera is still busy with a capture (a body that takes seconds to
// hand its photo over), the runner stops the script but waits for the photo on its way
// out, and saves it whole.
TEST_F(CliCameras, AnInterruptDuringASlowCaptureStillSavesItsPhoto) {
    using velk::test_support::read_text;
    using velk::test_support::write_text;
    // The built-in body, replayed with its photo due 5 s after the shutter: well inside
    // the runner's wait on the way out, and long enough for the signal to come first.
    const std::string slow = root + "/slow";
    ASSERT_EQ(cli(root, "--disable --simulate-ptp 1 --save-ptp-profile " + slow).status, 0);
    std::string profile = read_text(slow + "/profile.json");
    const std::string quick = "\"busy_after_capture_ms\": 0";
    const size_t at = profile.find(quick);
    ASSERT_NE(at, std::string::npos) << profile;
    profile.replace(at, quick.size(), "\"busy_after_capture_ms\": 5000");
    write_text(slow + "/profile.json", profile);
    const std::string images = root + "/images";
    std::filesystem::create_directories(images);
    std::string photo(200000, '\0');
    for (size_t i = 0; i < photo.size(); ++i)
        photo[i] = char((i * 131) ^ (i >> 9));
    write_text(images + "/frame.jpg", photo);
    const std::string script = root + "/shoot.tcl";
    write_text(script, "Fennick DetectCameras\n"
                       "Fennick Connect\n"
                       "Fennick Set Storage Disk\n"
                       "puts \"taken: [Fennick TakePhoto]\"\n"
                       "puts unreachable\n");

    // The signal goes once the shutter command is on its way; a runner still there 30 s
    // after it is a failure.
    const std::string output = root + "/output.txt";
    const std::string command =
        "(FENNICK_TESTCAMERA_DIR=" + images + " XDG_DATA_HOME=" + root + "/data " + FENNICK_CLI +
        " --disable --verbose --simulate-ptp-profile " + slow + " --option photoPath=" + root +
        "/photos " + script + " > " + output + " 2>&1 & pid=$!; " +
        "for i in $(seq 300); do grep -q 'Sent MTP command to device: InitiateCapture' " + output +
        " && break; sleep 0.1; done; kill -INT $pid; " +
        "for i in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; " +
        "if kill -0 $pid 2>/dev/null; then kill -9 $pid; exit 99; fi; wait $pid)";
    const int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);

    const std::string log = read_text(root + "/data/Fennick/fennick_cli_log.txt");
    const size_t stopped = log.find("Stopping the script (signal 2)");
    const size_t waiting = log.find("Shutting down: waiting up to");
    const size_t taken = log.find("Photo taken: ");
    const size_t arrived = log.find("Shutting down: the photos of every capture arrived");
    ASSERT_NE(stopped, std::string::npos) << log;
    ASSERT_NE(waiting, std::string::npos) << "the runner did not wait for the photo\n" << log;
    ASSERT_NE(taken, std::string::npos) << log;
    ASSERT_NE(arrived, std::string::npos) << log;
    // The photo came while the runner was on its way out, not before the signal.
    EXPECT_LT(stopped, waiting) << log;
    EXPECT_LT(waiting, taken) << log;
    EXPECT_LT(taken, arrived) << log;
    EXPECT_EQ(log.find("\nunreachable"), std::string::npos) << log;

    ASSERT_TRUE(std::filesystem::exists(root + "/photos")) << log;
    std::vector<std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/photos"))
        saved.push_back(entry.path().string());
    ASSERT_EQ(saved.size(), 1u) << log;
    EXPECT_TRUE(read_text(saved[0]) == photo) << saved[0] << " is not the camera's photo";
}

} // namespace
