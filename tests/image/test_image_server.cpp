// The image server on a "LOAD" message thread and its clients: loads answered with the
// shared image on the client's thread, unloads that free it, decode failures that give
// null, malformed requests that get the error answer, and clients on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image_fixtures.h"
#include "log_capture.h"
#include "message/node_fixture.h"
#include "velk/core/log.h"
#include "velk/core/timer.h"
#include "velk/image/image_client.h"
#include "velk/image/image_manager.h"
#include "velk/image/image_server.h"
#include "velk/message/msgbuilder.h"
#include "velk/message/msghub.h"
#include "velk/message/msgserver.h"
#include "velk/message/msgthread.h"

using namespace velk;
using namespace velk::test_support;

namespace {

// Wraps the text's characters and length as a string_t for the client calls, with the length
// narrowed to 32 bits.
string_t view(const std::string& text) { return string_make(text.c_str(), uint32_t(text.size())); }

// What one image client was told, recorded on the thread that pumps its hub.
struct ClientLog {
    // One answered load: the reference number it answers, the image (null when the decode failed)
    // and the thread that ran the callback, so tests can check that answers arrive on the pumping
    // thread.
    struct loaded_t {
        int ref_num;
        image_t* image;
        std::thread::id thread;
    };
    // Runs when the client's hub is pumped; `user` is the ClientLog that TestClient passes to
    // image_client_initialise.
    static void Loaded(void* user, int ref_num, image_t* image) {
        static_cast<ClientLog*>(user)->loaded.push_back(
            {ref_num, image, std::this_thread::get_id()});
    }
    // Only the reference number is recorded, because Unload matches answers by that number alone.
    static void Unloaded(void* user, int ref_num) {
        static_cast<ClientLog*>(user)->unloaded.push_back(ref_num);
    }
    // The image of the answered load with that reference number (null when it failed);
    // false when it has not been answered.
    bool Find(int ref_num, image_t*& image) const {
        // Linear scan where the first match wins; `image` is written only on a match, so the
        // caller's value is kept when nothing has been answered.
        for (const loaded_t& entry : loaded)
            if (entry.ref_num == ref_num) {
                image = entry.image;
                return true;
            }
        return false;
    }
    std::vector<loaded_t> loaded;
    std::vector<int> unloaded;
};

// An image client with its log, on the calling thread.
struct TestClient {
    // The result is stored instead of asserted because a constructor cannot use ASSERT; callers
    // check `initialised`. The address of `log` is the user pointer handed to both callbacks.
    TestClient() {
        initialised =
            image_client_initialise(client, &log, &ClientLog::Loaded, &ClientLog::Unloaded);
    }
    ~TestClient() { image_client_release(client); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Loads and waits for the answer: the image, or null.
    image_t* Load(const std::string& path, image_request_t request = {}) {
        // A failed EXPECT does not stop the helper, so a negative reference number still waits and
        // then fails when pump_until's 10 s time-out runs out.
        int ref_num = image_client_load(client, view(path), request);
        EXPECT_GE(ref_num, 0);
        image_t* image = nullptr;
        // pump_until pumps this thread's hub, which is where the Loaded callback runs; the lambda
        // copies the matching image out through the reference.
        EXPECT_TRUE(pump_until([&] { return log.Find(ref_num, image); })) << path;
        return image;
    }
    // Unloads and waits for the answer.
    void Unload(const image_t* image) {
        // ASSERT inside a void helper returns from Unload only, so no wait is made for a request
        // that was never sent.
        int ref_num = image_client_unload(client, image);
        ASSERT_GE(ref_num, 0);
        EXPECT_TRUE(pump_until([&] {
            for (int answered : log.unloaded)
                if (answered == ref_num)
                    return true;
            return false;
        }));
    }

    image_client_t client;
    ClientLog log;
    bool initialised = false;
};

class ImageServerTest : public ::testing::Test {
  protected:
    // Steps run in order: distributor, server, "LOAD" thread, add the server, start. `started` is
    // set only after a successful start so TearDown can tell whether the thread owns the server.
    void SetUp() override {
        // A failed ASSERT ends SetUp early, but TearDown still runs, so it must handle every
        // partly built state.
        ASSERT_TRUE(distributor_initialise());
        server = image_server_create();
        ASSERT_NE(server, nullptr);
        msgthread_initialise(thread, string_make("LOAD"));
        msgthread_add_server(thread, server);
        ASSERT_TRUE(msgthread_start(thread));
        started = true;
        // After the server's open, which registers the module.
        log_enable(LEVEL_Verbose, LOG_Image, true);
        // The client is made on the test's thread, so its answers are delivered through this
        // thread's hub. The two codec registrations are requests, and they may still be pending
        // when a test begins.
        client = std::make_unique<TestClient>();
        ASSERT_TRUE(client->initialised);
        ASSERT_GE(image_client_register(client->client, jpeg_codec_create), 0);
        ASSERT_GE(image_client_register(client->client, raw_codec_create), 0);
    }
    // The client goes first, while the loader thread still runs. A started thread is stopped with
    // null callbacks. A server that was created but never started is destroyed directly through
    // its node's user pointer.
    void TearDown() override {
        client.reset();
        if (started)
            msgthread_stop(thread, nullptr, nullptr);
        else if (server != nullptr)
            image_server_destroy(server->node.user);
        msgthread_release(thread);
        distributor_release();
        log_enable(LEVEL_Verbose, LOG_Image, false);
    }

    // The server's cache size; read once every answer has arrived, while the loader
    // thread is idle.
    uint32_t Cached() { return image_manager_cached_count(image_server_manager(server)); }

    // Loads the file through the client, expects one answer with the image (named `name`,
    // width × height) on this thread and the server's cache holding it, then unloads it.
    void ExpectLoadedOnThisThread(const std::string& path, const std::string& name, uint32_t width,
                                  uint32_t height) {
        // Taking the count before the load lets the wait look only for a new answer, and the
        // ASSERT_EQ that follows catches a second answer to the same load.
        const size_t answers = client->log.loaded.size();
        int ref_num = image_client_load(client->client, view(path));
        ASSERT_GE(ref_num, 0);
        ASSERT_TRUE(pump_until([&] { return client->log.loaded.size() > answers; }));
        ASSERT_EQ(client->log.loaded.size(), answers + 1);
        const ClientLog::loaded_t& answer = client->log.loaded.back();
        EXPECT_EQ(answer.ref_num, ref_num);
        // The callback must run on the test's thread and not on the "LOAD" thread.
        EXPECT_EQ(answer.thread, std::this_thread::get_id());
        ASSERT_NE(answer.image, nullptr);
        EXPECT_EQ(answer.image->grid.width, width);
        EXPECT_EQ(answer.image->grid.height, height);
        EXPECT_EQ(std::string(answer.image->name.text), name);
        // The helper expects an empty cache on entry. Because it unloads before returning, it can
        // be called repeatedly in a loop.
        EXPECT_EQ(Cached(), 1u);
        EXPECT_TRUE(log.Contains("Image added to cache: " + path));

        client->Unload(answer.image);
        EXPECT_EQ(Cached(), 0u);
    }

    // Loads the file with the request, expects a decode smaller than the full size that
    // still covers the request, unloads it and returns the decoded size.
    std::pair<uint32_t, uint32_t> ExpectScaledLoad(const std::string& path, image_request_t request,
                                                   uint32_t full_width, uint32_t full_height) {
        // On null the helper returns {0, 0}, so a caller that compares sizes fails as well.
        image_t* scaled = client->Load(path, request);
        EXPECT_NE(scaled, nullptr);
        if (scaled == nullptr)
            return {0, 0};
        std::pair<uint32_t, uint32_t> size(scaled->grid.width, scaled->grid.height);
        EXPECT_EQ(scaled->full_width, full_width);
        EXPECT_EQ(scaled->full_height, full_height);
        // Only bounds are checked here: each side at least the requested maximum, and the width
        // below the full width. For example, a 1000×700 request on the 4288×2848 sample must come
        // back at least 1000×700 and narrower than 4288.
        EXPECT_GE(size.first, request.max_width);
        EXPECT_GE(size.second, request.max_height);
        EXPECT_LT(size.first, full_width);
        client->Unload(scaled);
        EXPECT_EQ(Cached(), 0u);
        return size;
    }

    LogCapture log;
    ScratchFolder scratch;
    msgserver_t* server = nullptr;
    msgthread_t thread;
    bool started = false;
    std::unique_ptr<TestClient> client;
};

TEST_F(ImageServerTest, LoadsASampleIntoTheCallbackOnTheClientsThread) {
    // samples_missing gives the reason the sample files are unavailable, and a non-empty reason
    // skips the test.
    if (std::string why = samples_missing(); !why.empty())
        GTEST_SKIP() << why;
    ExpectLoadedOnThisThread(sample_path("jpeg/mde-Nikon_D90.jpg"), "mde-Nikon_D90.jpg", 4288,
                             2848);
}

TEST_F(ImageServerTest, LoadsAMadeFileIntoTheCallbackOnTheClientsThread) {
    std::vector<unsigned char> jpeg = encode_jpeg(96, 64, [](uint32_t x, uint32_t y) {
        return rgb_t{uint8_t(x * 2), uint8_t(y * 3), uint8_t(x ^ y)};
    });
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        uint32_t width, height;
    };
    // make_dng's second argument changes the expected size: with 6, the 96×64 JPEG is expected
    // back as 64×96. The expected name is the bare file name without its folder.
    const Case cases[] = {{"photo.jpg", jpeg, 96, 64}, {"photo.dng", make_dng(jpeg, 6), 64, 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its file into the scratch folder and loads it from there.
        write_bytes(scratch.File(c.name), c.bytes);
        ExpectLoadedOnThisThread(scratch.File(c.name), c.name, c.width, c.height);
    }
}

TEST_F(ImageServerTest, ASizeInTheLoadAsksForAScaledDecode) {
    if (std::string why = samples_missing(); !why.empty())
        GTEST_SKIP() << why;
    ExpectScaledLoad(sample_path("jpeg/mde-Nikon_D90.jpg"), image_request_t{1000, 700}, 4288, 2848);
}

TEST_F(ImageServerTest, ASizeInTheLoadAsksForAScaledDecodeOfAMadeFile) {
    // The smallest eighth that covers the request: 3/8 of the JPEG, 2/8 of the preview.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        image_request_t request;
        uint32_t full_width, full_height, width, height;
    };
    // Worked numbers: 1600·3/8 = 600 ≥ 500 and 1200·3/8 = 450 ≥ 400, while 2/8 would give 400 <
    // 500. For the preview, 640·2/8 = 160 and 480·2/8 = 120 cover 100×100, while 1/8 would give
    // 80.
    const Case cases[] = {
        {"large.jpg", encode_grey_jpeg(1600, 1200, 60), {500, 400}, 1600, 1200, 600, 450},
        {"large.dng", make_dng(encode_grey_jpeg(640, 480, 60), 1), {100, 100}, 640, 480, 160, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(scratch.File(c.name), c.bytes);
        EXPECT_EQ(ExpectScaledLoad(scratch.File(c.name), c.request, c.full_width, c.full_height),
                  std::make_pair(c.width, c.height));
    }
}

TEST_F(ImageServerTest, TwoClientsShareOneImageFreedAfterBothUnloaded) {
    const std::string path = scratch.File("grey.jpg");
    write_bytes(path, encode_grey_jpeg(64, 48, 120));
    // The second client lives on the same thread, so pump_until serves both clients' answers.
    TestClient other;
    ASSERT_TRUE(other.initialised);

    image_t* first = client->Load(path);
    image_t* second = other.Load(path);
    ASSERT_NE(first, nullptr);
    // Both clients get the same pointer, and the cache holds one entry. The first unload leaves
    // that entry in place, and only the second unload logs its removal.
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->grid.width, 64u);
    EXPECT_EQ(Cached(), 1u);

    client->Unload(first);
    EXPECT_EQ(Cached(), 1u);
    EXPECT_FALSE(log.Contains("Image removed from cache: " + path));
    other.Unload(second);
    EXPECT_EQ(Cached(), 0u);
    EXPECT_TRUE(log.Contains("Image removed from cache: " + path));
}

TEST_F(ImageServerTest, AFileThatDoesNotDecodeGivesNullAndOneLogLine) {
    std::vector<unsigned char> valid = encode_grey_jpeg(32, 32, 50);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool write = true;
    };
    // The cases are the first 40 bytes of a valid 32×32 JPEG, a JPEG start marker followed by
    // text, plain text, an empty file, and a path that is never written. Every path ends in
    // ".jpg".
    const Case cases[] = {
        {"truncated JPEG", std::vector<unsigned char>(valid.begin(), valid.begin() + 40)},
        {"JPEG marker then text", {0xFF, 0xD8, 'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"empty file", {}},
        {"missing file", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.File(std::string(c.name) + ".jpg");
        if (c.write)
            write_bytes(path, c.bytes);
        // The log is cleared for each case so that Contains only sees this case's failure line.
        log.Clear();
        EXPECT_EQ(client->Load(path), nullptr);
        EXPECT_TRUE(log.Contains("Failed to decode image: " + path));
        EXPECT_EQ(Cached(), 0u);
    }
}

// What a plain message client received.
struct Answer {
    // `kind` is the response's message kind, which tells an error answer apart from an
    // ImageServerMsg answer.
    int kind;
    int request_type;
    bool has_result;
    bool result;
    bool has_image;
};

struct AnswerLog {
    static void Receive(void* user, const msg_t* msg) {
        if (msg->type != MSGTYPE_Response)
            return;
        // request_type starts at -1, which the case without a RequestType expects back.
        Answer answer{msg->field, -1, false, false, false};
        msg_get_int(msg, MSGFIELD_RequestType, answer.request_type);
        // has_result is the return of msg_get_bool, and has_image records only whether a MemoryPtr
        // item is present.
        answer.has_result = msg_get_bool(msg, MSGFIELD_Result, answer.result);
        answer.has_image = msg_find(msg, MSGFIELD_MemoryPtr, nullptr) != nullptr;
        static_cast<AnswerLog*>(user)->answers.push_back(answer);
    }
    std::vector<Answer> answers;
};

// A codec factory that always yields null, used to register a codec that cannot be created.
image_codec_t* failing_codec_create() { return nullptr; }

TEST_F(ImageServerTest, EveryRequestIsAnsweredOnceAndMalformedOnesWithTheErrorAnswer) {
    const std::string path = scratch.File("small.jpg");
    write_bytes(path, encode_grey_jpeg(16, 16, 200));
    // A local image the server never handed out, used to unload a pointer the cache does not know.
    image_t stranger;
    image_initialise(stranger);

    // -2 marks "send no RequestType"; it cannot be confused with -1, which is the answered type
    // expected for that case.
    const int none = -2;
    struct Case {
        const char* name;
        int request_type;        // none: no "RequestType" item
        const msgfield_t* field; // the request's second item, or null
        const void* pointer;     // its value for a data item
        bool error;              // the generic "ErrorMsg" answer
        int answered_type;       // the answer's "RequestType"
        bool result;
        bool image;
    };
    // The answered types 0 to 3 are expected back for load, unload, register and unregister.
    // Unloading the stranger and unregistering an unknown codec get a normal answer whose result
    // is true, and only the successful load carries an image.
    const Case cases[] = {
        {"load", IMAGEREQUEST_Load, &MSGFIELD_Filename, nullptr, false, 0, true, true},
        {"load without a file name", IMAGEREQUEST_Load, nullptr, nullptr, true, 0, false, false},
        {"unload without an image", IMAGEREQUEST_Unload, nullptr, nullptr, true, 1, false, false},
        {"unload of an image the server never gave", IMAGEREQUEST_Unload, &MSGFIELD_MemoryPtr,
         &stranger, false, 1, true, false},
        {"register without a function", IMAGEREQUEST_Register, nullptr, nullptr, true, 2, false,
         false},
        {"register of a codec that cannot be created", IMAGEREQUEST_Register, &MSGFIELD_FunctionPtr,
         reinterpret_cast<const void*>(&failing_codec_create), true, 2, false, false},
        {"unregister without a function", IMAGEREQUEST_Unregister, nullptr, nullptr, true, 3, false,
         false},
        {"unregister of a codec never registered", IMAGEREQUEST_Unregister, &MSGFIELD_FunctionPtr,
         reinterpret_cast<const void*>(&failing_codec_create), false, 3, true, false},
        {"unknown request type", 9, &MSGFIELD_Filename, nullptr, true, 9, false, false},
        {"no request type", none, &MSGFIELD_Filename, nullptr, true, -1, false, false},
    };

    AnswerLog answers;
    msgclient_t raw;
    // A bare message client talks to the server node directly and bypasses image_client, so the
    // tests can send requests that the client API would never build.
    ASSERT_TRUE(msgclient_initialise(raw, MSGNODE_ImageClient, MSGNODE_ImageServer, &answers,
                                     &AnswerLog::Receive));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers.answers.clear();
        // The builder is reset before each case so that no item from the previous request is
        // carried over.
        msgbuilder_reset(raw.builder);
        ASSERT_TRUE(msgbuilder_begin(raw.builder, MSGFIELD_ImageClientMsg));
        if (c.request_type != none) {
            ASSERT_TRUE(msgbuilder_add(raw.builder, MSGFIELD_RequestType, c.request_type));
        }
        // The file name is sent as a string item holding the real path; any other field is added
        // as a pointer item with the case's value.
        if (c.field == &MSGFIELD_Filename) {
            ASSERT_TRUE(msgbuilder_add(raw.builder, MSGFIELD_Filename, view(path)));
        } else if (c.field != nullptr) {
            ASSERT_TRUE(msgbuilder_add_pointer(raw.builder, *c.field, c.pointer));
        }
        ASSERT_GE(msgclient_send(raw, msgbuilder_end(raw.builder)), 0);
        // No longer pending means the request has been answered, so the answer log can be read.
        ASSERT_TRUE(pump_until([&] { return !msgclient_pending(raw); }));
        // Anything sent twice would have arrived with the answer (one pipe, in order)
        // or by the time a second request is answered.
        ASSERT_EQ(answers.answers.size(), 1u);
        const Answer& a = answers.answers[0];
        EXPECT_EQ(a.kind, c.error ? MSGFIELD_ErrorMsg.id : MSGFIELD_ImageServerMsg.id);
        EXPECT_EQ(a.request_type, c.answered_type);
        EXPECT_TRUE(a.has_result);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.has_image, c.image);
    }
    // Unloading the stranger does not fail the request; it leaves this line in the log.
    EXPECT_TRUE(log.Contains("Unloaded image does not exist in cache"));
    // The one load that succeeded still holds its image.
    EXPECT_EQ(Cached(), 1u);
    msgclient_release(raw);
    image_release(stranger);
}

TEST_F(ImageServerTest, ClientsOnSeveralThreadsEachGetTheirImages) {
    const int threads = 3;
    const std::string shared = scratch.File("shared.jpg");
    write_bytes(shared, encode_grey_jpeg(80, 60, 30));
    std::vector<std::string> own;
    for (int t = 0; t < threads; ++t) {
        own.push_back(scratch.File("own" + std::to_string(t) + ".jpg"));
        // Own images are 20×10, 30×11 and 40×12 for threads 0 to 2, so a mixed-up answer shows as
        // a wrong size.
        write_bytes(own.back(), encode_grey_jpeg(20 + 10 * t, 10 + t, uint8_t(60 + t)));
    }

    // Failures are counted in an atomic and checked after the threads are joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each worker attaches its own hub, which a client needs on its thread. A failed
            // attach counts as a failure, and the worker returns without loading.
            msghub_t* hub = distributor_attach_hub(string_make("VIEWER"));
            if (hub == nullptr) {
                ++failures;
                return;
            }
            {
                // The inner scope releases the viewer before its hub is detached.
                TestClient viewer;
                // Each viewer registers the JPEG codec itself and unregisters it at the end, while
                // the fixture's own registration stays in place.
                image_client_register(viewer.client, jpeg_codec_create);
                for (int round = 0; round < 4; ++round) {
                    image_t* mine = viewer.Load(own[t]);
                    image_t* common = viewer.Load(shared);
                    if (mine == nullptr || common == nullptr ||
                        mine->grid.width != uint32_t(20 + 10 * t) ||
                        mine->grid.height != uint32_t(10 + t) || common->grid.width != 80u)
                        ++failures;
                    if (mine != nullptr)
                        viewer.Unload(mine);
                    if (common != nullptr)
                        viewer.Unload(common);
                }
                image_client_unregister(viewer.client, jpeg_codec_create);
            }
            distributor_detach_hub(hub);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    // Four rounds per thread each unload both images, so the shared image and every own image must
    // be gone from the cache.
    EXPECT_EQ(Cached(), 0u);
    // The registrations of the viewers were counted: the fixture's one remains.
    const std::string after = scratch.File("after.jpg");
    write_bytes(after, encode_grey_jpeg(8, 8, 1));
    image_t* image = client->Load(after);
    EXPECT_NE(image, nullptr);
    client->Unload(image);
    EXPECT_EQ(Cached(), 0u);
}

} // namespace

namespace {

TEST_F(ImageServerTest, ArgumentsThatCannotBeSentGiveMinusOneAndSendNothing) {
    struct Case {
        const char* name;
        std::function<int(image_client_t&)> send;
    };
    const Case cases[] = {
        {"load of an empty path",
         [](image_client_t& c) { return image_client_load(c, string_t{}); }},
        {"unload of null", [](image_client_t& c) { return image_client_unload(c, nullptr); }},
        {"register of null", [](image_client_t& c) { return image_client_register(c, nullptr); }},
        {"unregister of null",
         [](image_client_t& c) { return image_client_unregister(c, nullptr); }},
    };
    // The fixture's codec registrations may still be pending. They are drained first, so pending
    // can only come from a case.
    ASSERT_TRUE(pump_until([&] { return !msgclient_pending(client->client.client); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each invalid argument must return -1 without queueing a request.
        EXPECT_EQ(c.send(client->client), -1);
        EXPECT_FALSE(msgclient_pending(client->client.client));
    }
}

// The distributor is initialised, but the new thread attaches no hub, so initialise must fail and
// a load must return -1. Release is called twice because the test expects it to be callable again
// after a failed initialise.
TEST(ImageClient, AThreadWithoutAHubCannotInitialiseOne) {
    ASSERT_TRUE(distributor_initialise());
    std::thread([] {
        image_client_t client;
        EXPECT_FALSE(image_client_initialise(client, nullptr, nullptr, nullptr));
        EXPECT_EQ(image_client_load(client, string_make("/tmp/none.jpg")), -1);
        image_client_release(client);
        image_client_release(client);
    }).join();
    distributor_release();
}

} // namespace
