// Photo files on disk when things go wrong: saves that fail, files changed behind the
// program's back, numbers at their limit, temporaries left by a killed run, and capture
// requests that ask for the impossible.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "camera/camera_fixture.h"
#include "file_helpers.h"

using namespace velk;
using namespace velk::test_support;

namespace {

class PhotoStorage : public CameraTest {
  protected:
    void SetUp() override {
        CameraTest::SetUp();
        DetectAndConnectAll();
        ASSERT_TRUE(SetOptions("FNK_[S]").success);
    }
    FakePhoto* Photo(size_t i) { return static_cast<FakePhoto*>(processor->GetPhotos()[i]); }
    Client::response_t Rename(photoid_t id, const std::string& name) {
        MessageEncoder* e = Begin(REQUEST_Rename);
        e->AddData(FIELD_PhotoId, &id, sizeof(id), 1);
        e->AddField(FIELD_PhotoName, name.c_str());
        return Send(e);
    }
    Client::response_t SetNumber(int kind, int field, int value) {
        MessageEncoder* e = Begin(kind);
        e->AddField(field, value);
        return Send(e);
    }
    // The download folder's files that are not temporaries, and whether a temporary
    // is left.
    bool HasTemporary() {
        for (const std::string& name : Files(downloads))
            if (name.rfind(".fennick-", 0) == 0)
                return true;
        return false;
    }
};

} // namespace

TEST_F(PhotoStorage, FailedSavesFailTheCaptureAndLeaveNothingUnderTheName) {
    // A write that fails part-way (the file size limit stands for a full disk).
    {
        FileSizeLimit limit(3);
        Client::response_t taken = CameraRequest(REQUEST_TakePhoto, Id(0));
        limit.restore();
        EXPECT_FALSE(taken.success);
    }
    EXPECT_FALSE(Photo(0)->photo.downloaded);
    EXPECT_TRUE(Files(downloads).empty());
    EXPECT_TRUE(
        log.Contains("ERROR] Failed to save photo FNK_1.JPG in " + downloads + ": File too large"));
    EXPECT_NE(std::find(client.texts.begin(), client.texts.end(), "ERROR: Failed to take photo"),
              client.texts.end());

    // Once there is room the same photo is saved by a download; a second download of a
    // saved photo writes nothing more.
    EXPECT_TRUE(PhotoRequest(REQUEST_Download, 0).success);
    EXPECT_TRUE(PhotoRequest(REQUEST_Download, 0).success);
    EXPECT_EQ(Files(downloads), (std::vector<std::string>{"FNK_1.JPG"}));

    // A photo folder that is a regular file.
    std::filesystem::remove_all(downloads);
    write_text(downloads, "not a folder");
    EXPECT_FALSE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    EXPECT_EQ(read_text(downloads), "not a folder");
    EXPECT_TRUE(log.Contains("ERROR] Failed to save photo FNK_2.JPG in " + downloads));

    // With the card as storage nothing is saved and the capture succeeds.
    Device(0)->download_at_once = false;
    EXPECT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
}

TEST_F(PhotoStorage, RenameWhoseMoveFailsLeavesThePhotoAsItWas) {
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    const std::string too_long(300, 'x'); // longer than any file name may be
    TakeTexts();
    EXPECT_FALSE(Rename(0, too_long).success);
    EXPECT_STREQ(Photo(0)->photo.name.text, "FNK_1.JPG");
    EXPECT_EQ(std::string(Photo(0)->photo.filename.text), downloads + "/FNK_1.JPG");
    EXPECT_EQ(Files(downloads), (std::vector<std::string>{"FNK_1.JPG"}));
    EXPECT_TRUE(log.Contains("ERROR] Failed to rename photo " + downloads + "/FNK_1.JPG to " +
                             too_long + ": File name too long"));
    EXPECT_EQ(TakeTexts(), (std::vector<std::string>{"ERROR: Failed to rename: FNK_1.JPG"}));
}

TEST_F(PhotoStorage, AFileThatIsNoLongerThePhotosOwnIsNeverTouched) {
    // A is saved, its file deleted outside the program, and B is saved under the same
    // name: the name now belongs to B's file (of the same size, and likely on A's old
    // inode).
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    Photo(0)->bytes = "A's photo";
    std::filesystem::remove(downloads + "/FNK_1.JPG");
    ASSERT_TRUE(SetNumber(REQUEST_SetSequenceNum, FIELD_SequenceNum, 1).success);
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    const std::string b_file = downloads + "/FNK_1.JPG";
    ASSERT_EQ(std::string(Photo(1)->photo.filename.text), b_file);
    ASSERT_EQ(std::string(Photo(0)->photo.filename.text), b_file);

    // A download of A saves A again, beside B.
    EXPECT_TRUE(PhotoRequest(REQUEST_Download, 0).success);
    EXPECT_EQ(read_text(b_file), "image");
    EXPECT_EQ(read_text(downloads + "/FNK_1_1.JPG"), "A's photo");
    EXPECT_TRUE(log.Contains("The saved file of photo FNK_1.JPG is gone or is another file now"));

    // A rename of A moves A's file only.
    EXPECT_TRUE(Rename(0, "Renamed").success);
    EXPECT_EQ(read_text(downloads + "/Renamed.JPG"), "A's photo");
    EXPECT_EQ(read_text(b_file), "image");

    // A's file replaced by someone else's: deleting A deletes nothing.
    std::filesystem::remove(downloads + "/Renamed.JPG");
    write_text(downloads + "/Renamed.JPG", "someone else's");
    EXPECT_TRUE(PhotoRequest(REQUEST_Delete, 0).success);
    EXPECT_EQ(read_text(downloads + "/Renamed.JPG"), "someone else's");

    // A rename of a photo whose file is gone takes the name for its next save and
    // touches no file.
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success); // C: FNK_2.JPG
    std::filesystem::remove(downloads + "/FNK_2.JPG");
    write_text(downloads + "/FNK_2.JPG", "an impostor");
    EXPECT_TRUE(Rename(2, "Later").success);
    EXPECT_FALSE(Photo(2)->photo.downloaded);
    EXPECT_EQ(read_text(downloads + "/FNK_2.JPG"), "an impostor");
    EXPECT_FALSE(std::filesystem::exists(downloads + "/Later.JPG"));
    EXPECT_EQ(Files(downloads),
              (std::vector<std::string>{"FNK_1.JPG", "FNK_2.JPG", "Renamed.JPG"}));
}

TEST_F(PhotoStorage, NumbersStopAtTheirLargestValueInsteadOfWrapping) {
    ASSERT_TRUE(SetNumber(REQUEST_SetSequenceNum, FIELD_SequenceNum, INT_MAX - 1).success);
    ASSERT_TRUE(SetNumber(REQUEST_SetBatchNum, FIELD_BatchNum, INT_MAX).success);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    EXPECT_EQ(processor->GetSequenceNum(), INT_MAX);
    EXPECT_EQ(Device(0)->camera.batchNum, INT_MAX);
    EXPECT_EQ(processor->GetBatchNum(), INT_MAX);
    EXPECT_EQ(Photo(2)->photo.sequenceNum, INT_MAX);
    // Equal numbers never share a file.
    EXPECT_EQ(Files(downloads),
              (std::vector<std::string>{"FNK_2147483646.JPG", "FNK_2147483647.JPG",
                                        "FNK_2147483647_1.JPG"}));
    EXPECT_TRUE(log.Contains("Photo sequence number is at its largest value (2147483647)"));
    EXPECT_TRUE(log.Contains("Photo batch number is at its largest value (2147483647)"));
}

TEST_F(PhotoStorage, TemporariesOfAKilledRunAreReportedAndKept) {
    const std::string folder = root + "/earlier";
    std::filesystem::create_directories(folder + "/sub");
    write_text(folder + "/.fennick-a1B2c3", "0123456789");
    write_text(folder + "/sub/.fennick-Zz9y8X", "half");
    write_text(folder + "/.fennick-notmine", "other");
    MessageEncoder* e = Begin(REQUEST_SetOptions);
    e->AddField(FIELD_DownloadPath, folder.c_str());
    ASSERT_TRUE(Send(e).success);
    EXPECT_TRUE(log.Contains("Unfinished photo file from an earlier run (10 bytes, kept): " +
                             folder + "/.fennick-a1B2c3"));
    EXPECT_TRUE(log.Contains("Unfinished photo file from an earlier run (4 bytes, kept): " +
                             folder + "/sub/.fennick-Zz9y8X"));
    EXPECT_FALSE(log.Contains(".fennick-notmine"));
    EXPECT_EQ(read_text(folder + "/.fennick-a1B2c3"), "0123456789");
    EXPECT_TRUE(std::filesystem::exists(folder + "/sub/.fennick-Zz9y8X"));
}

TEST_F(PhotoStorage, CapturesWithAnImpossibleBulbTimeAreRefused) {
    struct Case {
        const char* name;
        float seconds;
        bool accepted;
    } cases[] = {
        {"a day", 86400.0f, true},
        {"beyond a day", 86401.0f, false},
        {"huge", 1e30f, false},
        {"infinite", std::numeric_limits<float>::infinity(), false},
        {"not a number", std::nanf(""), false},
        {"negative", -1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t calls = Device(0)->calls.size();
        MessageEncoder* e = Begin(REQUEST_TakePhoto);
        cameraid_t id = Id(0);
        e->AddData(FIELD_CameraId, &id, sizeof(id), 1);
        e->AddField(FIELD_BulbTime, c.seconds);
        EXPECT_EQ(Send(e).success, c.accepted);
        EXPECT_EQ(Device(0)->calls.size(), calls + (c.accepted ? 1 : 0));
    }
}

TEST_F(PhotoStorage, APhotoWithoutAFileTypeGetsNoTrailingDot) {
    FakePhoto* photo = new FakePhoto(Device(0), nullptr, "", nullptr);
    processor->AddPhoto(Device(0), photo);
    EXPECT_STREQ(photo->photo.name.text, "FNK_1");
    ASSERT_TRUE(photo->Save("raw", 3));
    ASSERT_TRUE(photo->Save("raw", 3)); // saved already
    ASSERT_TRUE(SetNumber(REQUEST_SetSequenceNum, FIELD_SequenceNum, 1).success);
    FakePhoto* third = new FakePhoto(Device(0), nullptr, "", nullptr);
    processor->AddPhoto(Device(0), third);
    ASSERT_TRUE(third->Save("raw", 3));
    EXPECT_EQ(Files(downloads), (std::vector<std::string>{"FNK_1", "FNK_1_1"}));
}
