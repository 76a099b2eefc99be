// The presets of the options record and the set-options request they send: add, activate,
// rename, delete, the preset index kept consistent, and folders compared as one text.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "app_fixture.h"
#include "core/options.h"
#include "velk/camera/camera_protocol.h"
#include "velk/core/thread.h"
#include "velk/message/distributor.h"
#include "velk/message/message_processor.h"
#include "velk/message/message_queue.h"

using namespace velk;
using namespace velk::fennick;
using namespace velk::test_support;

namespace {

// Stands in for the camera service: keeps the download folder and expression of every
// set-options request it receives.
class ServiceStandIn final : public MessageProcessor {
  public:
    ServiceStandIn() : MessageProcessor("test::ServiceStandIn", false) {}
    void ReceiveRequest(const Message& message) override {
        int kind = -1;
        const char* folder = nullptr;
        const char* expression = nullptr;
        const char* storage = nullptr;
        int limit = -1;
        if (message.GetInt(FIELD_Request, kind) && kind == REQUEST_SetOptions &&
            message.GetString(FIELD_DownloadPath, folder) &&
            message.GetString(FIELD_FilenameExpression, expression) &&
            message.GetString(FIELD_DefaultStorage, storage) &&
            message.GetInt(FIELD_LiveViewLimit, limit))
            received.push_back(std::string(folder) + " " + expression + " " + storage + " " +
                               std::to_string(limit));
    }
    std::vector<std::string> received;
};

class Sender final : public MessageProcessor {
  public:
    Sender() : MessageProcessor("test::Controller", false) {}
};

class Presets : public AppFilesTest {
  protected:
    void SetUp() override {
        AppFilesTest::SetUp();
        // The record was made before the test's folders were set: again with them.
        options_reset(o);
        options_default_file(o.file);
        Distributor::Initialise();
        Distributor::Start();
        queue.SetName("main");
        ASSERT_TRUE(queue.Initialise());
        ASSERT_TRUE(queue.Register(&sender));
        ASSERT_TRUE(queue.Register(&service));
        options_connect(o, &sender, service.GetLocationId());
    }
    void TearDown() override {
        Distributor::Stop();
        queue.Unregister(&service);
        queue.Unregister(&sender);
        queue.Release();
        Distributor::Release();
        AppFilesTest::TearDown();
    }

    // What the stand-in received once the queue has delivered it.
    std::vector<std::string> Received(size_t expected) {
        for (int i = 0; i < 1000 && service.received.size() < expected; ++i) {
            queue.Pump();
            thread_sleep(1, TIMER_Milliseconds);
        }
        return service.received;
    }

    void SetCurrent(const std::string& folder, const char* expression) {
        pathname_set(o.photoPath, view(folder));
        stringbuffer_set(o.filenameExpression, string_make(expression));
    }

    std::string Current() const {
        return to_std(o.photoPath.path.view) + " " + to_std(o.filenameExpression.view);
    }

    MessageQueue queue;
    Sender sender;
    ServiceStandIn service;
    OptionsRecord record;
    options_t& o = record.options;
};

} // namespace

TEST_F(Presets, AddActivateEditRenameAndDelete) {
    SetCurrent("/shoots/products", "P_[S]");
    EXPECT_EQ(options_add_preset(o, string_make("Products")), 1);
    EXPECT_EQ(o.presetIndex, 0) << "a new preset is the active one";
    SetCurrent("/shoots/people", "H_[S]");
    EXPECT_EQ(options_add_preset(o, string_make("People")), 2);
    EXPECT_EQ(o.presetIndex, 1);

    // Activating sends the camera service the preset's folder and expression.
    version_t before = o.version;
    ASSERT_TRUE(options_activate_preset(o, 0));
    EXPECT_EQ(Current(), "/shoots/products P_[S]");
    EXPECT_EQ(o.presetIndex, 0);
    EXPECT_FALSE(version_equal(before, o.version));
    EXPECT_EQ(Received(1), std::vector<std::string>{"/shoots/products P_[S] Not set 10"});

    // A folder edited by hand no longer matches: the index moves to a preset that does,
    // or becomes none.
    SetCurrent("/shoots/people", "H_[S]");
    options_check_presetindex(o);
    EXPECT_EQ(o.presetIndex, 1);
    SetCurrent("/shoots/elsewhere", "H_[S]");
    options_check_presetindex(o);
    EXPECT_EQ(o.presetIndex, -1);

    // Renaming past the end adds a preset with the current folder and expression.
    EXPECT_TRUE(options_rename_preset(o, 5, string_make("Elsewhere")));
    ASSERT_EQ(o.presets.count, 3u);
    EXPECT_EQ(o.presetIndex, 2);
    EXPECT_TRUE(options_rename_preset(o, 0, string_make("Packshots")));
    EXPECT_EQ(to_std(o.presets.items[0].name.view), "Packshots");

    // Deleting the active last preset clears the index; deleting out of range does nothing.
    EXPECT_FALSE(options_delete_preset(o, 3));
    EXPECT_TRUE(options_delete_preset(o, 2));
    EXPECT_EQ(o.presets.count, 2u);
    EXPECT_EQ(o.presetIndex, -1);
    EXPECT_TRUE(options_delete_preset(o, 0));
    EXPECT_EQ(to_std(o.presets.items[0].name.view), "People");

    // The presets go to the file and come back.
    ASSERT_TRUE(options_save(o));
    OptionsRecord loaded;
    ASSERT_TRUE(options_load(loaded.options));
    ASSERT_TRUE(options_load(loaded.options));
    ASSERT_EQ(loaded.options.presets.count, 1u) << "loading again does not repeat them";
    EXPECT_EQ(to_std(loaded.options.presets.items[0].photoPath.path.view), "/shoots/people");
    EXPECT_EQ(to_std(loaded.options.presets.items[0].filenameExpression.view), "H_[S]");
}

TEST_F(Presets, NegativeIndexesOtherThanMinusOneMeanNone) {
    SetCurrent("/shoots/a", "A_[S]");
    options_add_preset(o, string_make("A"));
    for (int32_t index : {-2, -100, INT_MIN}) {
        SCOPED_TRACE(index);
        o.presetIndex = index;
        options_check_presetindex(o);
        EXPECT_EQ(o.presetIndex, -1);
        EXPECT_FALSE(options_delete_preset(o, index));
        EXPECT_FALSE(options_activate_preset(o, index));
        EXPECT_EQ(o.presets.count, 1u);
    }
    // Read from a file, a negative index is none too; the matching preset is not guessed.
    std::filesystem::create_directories(DataFolder());
    write_text(record.Path(), R"({ "photoPath": "/shoots/a", "filenameExpression": "A_[S]",
        "presetIndex": -7,
        "presets": [ { "name": "A", "photoPath": "/shoots/a", "filenameExpression": "A_[S]" } ] })");
    OptionsRecord r;
    ASSERT_TRUE(options_load(r.options));
    EXPECT_EQ(r.options.presetIndex, -1);
    EXPECT_TRUE(Received(0).empty()) << "nothing was activated";
}

TEST_F(Presets, FoldersInTheFileAndInPresetsAreComparedNormalised) {
    std::filesystem::create_directories(DataFolder());
    // One folder written three ways: the active preset still matches after loading.
    write_text(record.Path(), R"({ "photoPath": "/shoots/a/", "filenameExpression": "A_[S]",
        "presetIndex": 1,
        "presets": [ 5, { "name": "Other", "photoPath": "/shoots/b", "filenameExpression": "A_[S]" },
                     { "name": "A", "photoPath": "/shoots//x/../a", "filenameExpression": "A_[S]" },
                     { "name": "No folder", "filenameExpression": "A_[S]" } ] })");
    OptionsRecord r;
    ASSERT_TRUE(options_load(r.options));
    EXPECT_EQ(to_std(r.options.photoPath.path.view), "/shoots/a");
    ASSERT_EQ(r.options.presets.count, 2u) << "non-objects and presets without a folder skipped";
    EXPECT_EQ(r.options.presetIndex, 1);
    EXPECT_EQ(to_std(r.options.presets.items[1].photoPath.path.view), "/shoots/a");
}

TEST_F(Presets, CommitSendsTheCameraServicePartOnlyWhenConnected) {
    stringbuffer_set(o.defaultStorage, string_make("Card 2"));
    o.liveViewDataLimit = 25;
    ASSERT_TRUE(options_commit(o));
    EXPECT_EQ(Received(1), std::vector<std::string>{Current() + " Card 2 25"});
    options_connect(o, nullptr, 0);
    EXPECT_FALSE(options_commit(o));
    EXPECT_TRUE(log.Contains("Options not sent")) << log.Text();
}
