// The font server on a "LOAD" message thread and its clients on the test's main queue:
// fonts shared by address, failures answered with a null font, malformed requests left
// unanswered, and the address field's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "font/font_fixtures.h"
#include "message/bus_fixture.h"
#include "velk/font/font_client.h"
#include "velk/font/font_server.h"
#include "velk/message/location.h"
#include "velk/message/message_thread.h"

using namespace velk;
using test_support::BusTest;
using test_support::DisplayFont;

namespace {

// Records what the server answers.
class RecordingClient : public FontClient {
  public:
    // Each answer is appended, so tests can wait for a count and then read the ref and the font in
    // arrival order.
    void FontHandleLoad(unsigned ref, font_t* font) override { loads.emplace_back(ref, font); }
    void FontHandleUnload(unsigned ref) override { unloads.push_back(ref); }
    std::vector<std::pair<unsigned, font_t*>> loads;
    std::vector<unsigned> unloads;
};

// Each test runs a FontServer on its own thread named LOAD, alongside the main queue that BusTest
// provides.
class FontServiceTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        log_register_module(log_font);
        // Verbose font logging makes the cache messages visible in the captured log.
        log_enable(LEVEL_Verbose, log_font, true);
        // The thread gets its server before it is started.
        load_thread.Add(new FontServer());
        ASSERT_TRUE(load_thread.Start("LOAD", nullptr, nullptr));
    }
    void TearDown() override {
        // The load thread is stopped before the bus fixture is torn down.
        EXPECT_TRUE(load_thread.Stop(nullptr, nullptr));
        BusTest::TearDown();
    }

    MessageThread load_thread;
};

TEST_F(FontServiceTest, TwoClientsShareOneFontUntilBothUnload) {
    RecordingClient a, b;
    ASSERT_TRUE(main_queue.Register(&a));
    ASSERT_TRUE(main_queue.Register(&b));
    // Both requests go out before any answer is waited for, and each returns its own nonzero ref
    // number.
    unsigned ref_a = a.FontLoad(string_make(DisplayFont), 10);
    unsigned ref_b = b.FontLoad(string_make(DisplayFont), 10);
    EXPECT_NE(ref_a, 0u);
    EXPECT_NE(ref_b, 0u);
    // Answers arrive on the main queue, so the test pumps it until both have come.
    ASSERT_TRUE(PumpUntil([&] { return a.loads.size() == 1 && b.loads.size() == 1; }));
    EXPECT_EQ(a.loads[0].first, ref_a);
    EXPECT_EQ(b.loads[0].first, ref_b);
    font_t* font = a.loads[0].second;
    ASSERT_NE(font, nullptr);
    // Both clients get the same address because the server's cache shares one font between them.
    EXPECT_EQ(b.loads[0].second, font);
    // The font is complete by the time its address arrives.
    EXPECT_EQ(font->height, 14);
    EXPECT_NE(font->texture.pixels, nullptr);
    EXPECT_GT(font->glyphs['A'].advance, 0);

    // The returned ref is the one that the unload answer must carry.
    unsigned unload_a = a.FontUnload(font);
    EXPECT_NE(unload_a, 0u);
    ASSERT_TRUE(PumpUntil([&] { return a.unloads.size() == 1; }));
    EXPECT_EQ(a.unloads[0], unload_a);
    // a's unload drops the count without removing the font, since b still holds it.
    EXPECT_FALSE(log.Contains("Font removed from cache"));
    // Still there for the other client.
    EXPECT_EQ(font->height, 14);

    b.FontUnload(font);
    ASSERT_TRUE(PumpUntil([&] { return b.unloads.size() == 1; }));
    EXPECT_TRUE(log.Contains("Font removed from cache: DejaVuSans.ttf"));
    // No request from a is still waiting on the server.
    EXPECT_EQ(a.GetPending(a.GetServerId()), 0);
    main_queue.Unregister(&a);
    main_queue.Unregister(&b);
}

// A client that gives a font back twice, or gives back one it never had, must not take
// the font away from the client still drawing with it.
TEST_F(FontServiceTest, AClientGivesBackOnlyWhatItHolds) {
    RecordingClient a, b;
    ASSERT_TRUE(main_queue.Register(&a));
    ASSERT_TRUE(main_queue.Register(&b));
    a.FontLoad(string_make(DisplayFont), 10);
    b.FontLoad(string_make(DisplayFont), 10);
    ASSERT_TRUE(PumpUntil([&] { return a.loads.size() == 1 && b.loads.size() == 1; }));
    font_t* font = b.loads[0].second;
    ASSERT_NE(font, nullptr);

    // This is an address the server never handed out.
    static font_t stranger;
    // a holds the font once. The second unload and the stranger are refused, as the log shows,
    // before they reach the manager's cache.
    a.FontUnload(font);
    a.FontUnload(font);
    a.FontUnload(&stranger);
    ASSERT_TRUE(PumpUntil([&] { return a.unloads.size() == 3; })) << "every unload is answered";
    EXPECT_TRUE(log.Contains("Unloaded font is not held by velk::FontClient"));
    EXPECT_FALSE(log.Contains("Font removed from cache")) << "b still holds it";
    EXPECT_FALSE(log.Contains("Unloaded font does not exist in cache")) << "never followed";
    EXPECT_EQ(font->height, 14);

    b.FontUnload(font);
    ASSERT_TRUE(PumpUntil([&] { return b.unloads.size() == 1; }));
    EXPECT_TRUE(log.Contains("Font removed from cache: DejaVuSans.ttf"));
    main_queue.Unregister(&a);
    main_queue.Unregister(&b);
}

TEST_F(FontServiceTest, AFontThatCannotBeMadeReachesTheClientAsNull) {
    RecordingClient client;
    ASSERT_TRUE(main_queue.Register(&client));
    // There is no such file in the resource folder, so the server answers with a null font.
    unsigned ref = client.FontLoad(string_make("NoSuchFont.ttf"), 10);
    ASSERT_TRUE(PumpUntil([&] { return client.loads.size() == 1; }));
    EXPECT_EQ(client.loads[0], std::make_pair(ref, static_cast<font_t*>(nullptr)));
    EXPECT_TRUE(log.Contains("Failed to load font file: " + test_support::resource_folder() +
                             "/NoSuchFont.ttf"));
    EXPECT_EQ(client.FontUnload(nullptr), 0u) << "nothing to give back";
    main_queue.Unregister(&client);
}

// Sends hand-made requests to the font server and records the answers' reference numbers.
class RawSender : public MessageProcessor {
  public:
    RawSender() : MessageProcessor("test::RawFontSender", false) {}
    void ReceiveResponse(const Message& message) override {
        // Each answer's header refNum is recorded, so the test can tell which requests were
        // answered.
        refs.push_back(message.GetHeader().refNum);
    }
    std::vector<int> refs;
};

TEST_F(FontServiceTest, MalformedRequestsAreNotAnswered) {
    RawSender sender;
    ASSERT_TRUE(main_queue.Register(&sender));
    // The server's location id is looked up so requests can be addressed to it directly.
    uint16_t server = Location::GetLocationId(FontServerLocation, true);
    // The lambdas below capture nothing so that they convert to function pointers. These buffers
    // reach them through the two void pointer parameters instead.
    const uint32_t four_bytes = 0x1234;
    const uint32_t two_elements[2] = {0x1234, 0};
    struct Case {
        const char* name;
        void (*build)(MessageEncoder&, const void*, const void*);
    };
    // Field 0 is the request kind (0 load, 1 unload), 1 the font name, 2 the size and 3 the
    // address. Each case drops a field or gives it the wrong type or shape.
    const Case cases[] = {
        {"no request kind",
         [](MessageEncoder& e, const void*, const void*) {
             e.AddField(1, DisplayFont);
             e.AddField(2, 10);
         }},
        {"kind as a string",
         [](MessageEncoder& e, const void*, const void*) {
             e.AddField(0, "0");
             e.AddField(1, DisplayFont);
             e.AddField(2, 10);
         }},
        {"unknown kind", [](MessageEncoder& e, const void*, const void*) { e.AddField(0, 2); }},
        {"load without a name",
         [](MessageEncoder& e, const void*, const void*) {
             e.AddField(0, 0);
             e.AddField(2, 10);
         }},
        {"load with a numeric name",
         [](MessageEncoder& e, const void*, const void*) {
             e.AddField(0, 0);
             e.AddField(1, 5);
             e.AddField(2, 10);
         }},
        {"load without a size",
         [](MessageEncoder& e, const void*, const void*) {
             e.AddField(0, 0);
             e.AddField(1, DisplayFont);
         }},
        {"unload without an address",
         [](MessageEncoder& e, const void*, const void*) { e.AddField(0, 1); }},
        {"unload with a 4-byte address",
         [](MessageEncoder& e, const void* four, const void*) {
             e.AddField(0, 1);
             // This is four bytes in one element, too short for an address.
             e.AddData(3, four, 4, 1);
         }},
        {"unload with two 4-byte elements",
         [](MessageEncoder& e, const void*, const void* two) {
             e.AddField(0, 1);
             // This is eight bytes in all, but as two 4-byte elements rather than one 8-byte
             // element.
             e.AddData(3, two, 4, 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageEncoder* encoder = sender.GetEncoder();
        ASSERT_TRUE(encoder->Begin());
        c.build(*encoder, &four_bytes, two_elements);
        Message request = encoder->End();
        // Each request is sent at once, and none of them is expected to get an answer.
        ASSERT_TRUE(sender.SendRequest(request, server));
    }
    // A well-formed request last: answers come in order, so its answer being the first
    // shows none of the others was answered.
    MessageEncoder* encoder = sender.GetEncoder();
    ASSERT_TRUE(encoder->Begin());
    encoder->AddField(0, 0);
    // A load of a missing font still gets an answer, carrying a null font.
    encoder->AddField(1, "NoSuchFont.ttf");
    encoder->AddField(2, 10);
    Message request = encoder->End();
    ASSERT_TRUE(sender.SendRequest(request, server));
    ASSERT_TRUE(PumpUntil([&] { return !sender.refs.empty(); }));
    // The expectation is that refs count up from 1 per request sent: nine malformed ones, then
    // this one as 10.
    EXPECT_EQ(sender.refs, std::vector<int>{int(std::size(cases)) + 1});
    EXPECT_FALSE(log.Contains("Unloaded font does not exist in cache")) << "never followed";
    main_queue.Unregister(&sender);
}

// Without a thread: a stand-in at the server's location answers on the main queue.
class StandInServer : public MessageProcessor {
  public:
    // Registered at the server's own location, it takes the client's requests in place of a
    // FontServer.
    StandInServer() : MessageProcessor(FontServerLocation, true) {}
    void ReceiveRequest(const Message& message) override {
        MessageEncoder* e = GetEncoder();
        e->Begin();
        // Field 0 set to 0 answers a load, and reply then adds field 3 in the shape under test, or
        // nothing.
        e->AddField(0, 0);
        reply(*e);
        Message response = e->End();
        SendResponse(response, message.GetHeader());
    }
    // Set by each case before the client sends its load.
    void (*reply)(MessageEncoder&) = nullptr;
};

using FontClientTest = BusTest;

TEST_F(FontClientTest, TakesOnlyAnEightByteAddress) {
    // A static object whose address serves only as the value to send.
    static font_t sample;
    struct Case {
        const char* name;
        void (*reply)(MessageEncoder&);
        font_t* expected;
    };
    const Case cases[] = {
        {"one 8-byte element", [](MessageEncoder& e) { font_message_add_address(e, &sample); },
         &sample},
        {"null address", [](MessageEncoder& e) { font_message_add_address(e, nullptr); }, nullptr},
        {"no address", [](MessageEncoder&) {}, nullptr},
        {"4-byte element",
         [](MessageEncoder& e) {
             // Only the low 32 bits of the address, in one 4-byte element.
             uint32_t low = uint32_t(reinterpret_cast<uintptr_t>(&sample));
             e.AddData(3, &low, 4, 1);
         },
         nullptr},
        {"two 4-byte elements",
         [](MessageEncoder& e) {
             // The full 8 bytes, but presented as two 4-byte elements.
             uint64_t address = reinterpret_cast<uintptr_t>(&sample);
             e.AddData(3, &address, 4, 2);
         },
         nullptr},
        {"an Int", [](MessageEncoder& e) { e.AddField(3, 7); }, nullptr},
    };
    StandInServer server;
    RecordingClient client;
    ASSERT_TRUE(main_queue.Register(&server));
    ASSERT_TRUE(main_queue.Register(&client));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply = c.reply;
        client.loads.clear();
        unsigned ref = client.FontLoad(string_make(DisplayFont), 10);
        ASSERT_TRUE(PumpUntil([&] { return !client.loads.empty(); }));
        // Every shape except one 8-byte element yields a null font, paired with this load's ref.
        EXPECT_EQ(client.loads[0], std::make_pair(ref, c.expected));
    }
    main_queue.Unregister(&client);
    main_queue.Unregister(&server);
}

} // namespace
