// PTP-over-USB framing on byte tables: a scripted pipe hands out the transfers a camera
// would send and keeps what the host wrote.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mtp_bytes.h"
#include "velk/camera/src/mtp/mtp_framing.h"

using namespace velk;
using velk::test_support::Buffer;
using velk::test_support::Bytes;

namespace {

struct ScriptedPipe {
    std::deque<Bytes> reads;  // bulk-in transfers, in order
    std::deque<Bytes> events; // interrupt-in transfers
    std::vector<Bytes> writes;
    bool failing = false;
    std::vector<std::string> requests; // class requests, in order

    // Cancel Request: the camera drops what it had still to send.
    static long Cancel(uint32_t id, unsigned, void* user) {
        // Dropping every queued bulk-in transfer stands for the camera discarding the rest of a
        // data phase, so after a cancel the next transaction sees only what the test scripts
        // afterwards.
        ScriptedPipe& self = *static_cast<ScriptedPipe*>(user);
        self.requests.push_back("cancel " + std::to_string(id));
        self.reads.clear();
        return 0;
    }
    // Always reports the same code the scripted responses use for success, with no parameters, and
    // records "status" so a test can check that it followed the cancel.
    static long Status(uint16_t& code, uint8_t*, int, int& count, unsigned, void* user) {
        static_cast<ScriptedPipe*>(user)->requests.push_back("status");
        code = 0x2001;
        count = 0;
        return 0;
    }

    // Each call is kept as its own entry, so a test can count transfers and see how a container
    // was split. A zero-length write is stored as an empty entry, which is how a zero-length
    // packet shows up. When `failing` is set, nothing is kept and the error code is returned.
    static long Write(const unsigned char* data, unsigned long count, unsigned, void* user) {
        ScriptedPipe& self = *static_cast<ScriptedPipe*>(user);
        if (self.failing)
            return MTP_PIPE_Error;
        Bytes b;
        b.data.assign(data, data + count);
        self.writes.push_back(b);
        return static_cast<long>(count);
    }
    // Copies at most `capacity` bytes and leaves the rest at the front of the queue, so one
    // scripted transfer can be handed out over several reads. An empty scripted entry yields a
    // zero-length read and is popped. An empty queue reports a timeout, which stands for a camera
    // that stopped sending.
    static long Read(unsigned char* data, unsigned long capacity, unsigned, void* user) {
        ScriptedPipe& self = *static_cast<ScriptedPipe*>(user);
        if (self.reads.empty())
            return MTP_PIPE_Timeout;
        Bytes& next = self.reads.front();
        size_t count = next.size() < capacity ? next.size() : capacity;
        // Guarded because an empty entry scripts a zero-length packet, and its storage pointer
        // need not be valid for memcpy.
        if (count > 0)
            memcpy(data, next.data.data(), count);
        next.data.erase(next.data.begin(), next.data.begin() + static_cast<long>(count));
        if (next.data.empty())
            self.reads.pop_front();
        return static_cast<long>(count);
    }
    // Unlike Read, each event is taken off the queue whole, and any bytes beyond `capacity` are
    // dropped rather than kept for a later call.
    static long Interrupt(unsigned char* data, unsigned long capacity, unsigned, void* user) {
        ScriptedPipe& self = *static_cast<ScriptedPipe*>(user);
        if (self.events.empty())
            return MTP_PIPE_Timeout;
        Bytes next = self.events.front();
        self.events.pop_front();
        size_t count = next.size() < capacity ? next.size() : capacity;
        memcpy(data, next.data.data(), count);
        return static_cast<long>(count);
    }
    // The callbacks find this object through `user_data`, so it must outlive every framing call
    // that uses the pipe. A copied ScriptedPipe would leave the pointer aimed at the original.
    mtp_pipe_t Pipe() {
        mtp_pipe_t pipe;
        pipe.write_bulk = Write;
        pipe.read_bulk = Read;
        pipe.read_interrupt = Interrupt;
        pipe.cancel = Cancel;
        pipe.get_status = Status;
        pipe.user_data = this;
        return pipe;
    }
};

// Builds the 12-byte container header: length, type, code, transaction id. The length is written
// as given rather than computed, so tests can announce a length that disagrees with the bytes
// sent. For example, header(16, 1, 0x1002, 0).u32(7) is a 16-byte command with one parameter.
Bytes header(uint32_t length, uint16_t type, uint16_t code, uint32_t id) {
    return Bytes().u32(length).u16(type).u16(code).u32(id);
}
// A bare 12-byte type-3 container with no parameters.
Bytes response(uint16_t code, uint32_t id) { return header(12, 3, code, id); }

struct FramingTest : ::testing::Test {
    test_support::LogCapture log;
    ScriptedPipe camera;
    mtp_framing_t framing;
    Buffer data;
    // Each test starts with the framing bound to this fixture's scripted camera.
    void SetUp() override { mtp_framing_initialise(framing, camera.Pipe()); }
    // Sends a command with up to the given parameters and collects any data phase into `data`,
    // with nothing sent to the camera. An empty vector passes a count of zero.
    mtp_response_t Read(int32_t code, std::vector<uint32_t> params = {}) {
        return mtp_framing_transaction(framing, code, params.data(),
                                       static_cast<int>(params.size()), &data.b, nullptr);
    }
};

} // namespace

// Writes show the transaction id taken from the framing, 0, 1 and 2 in turn. Each command's length
// is 12 plus 4 per parameter: 16 with one parameter, 12 with none.
TEST_F(FramingTest, SessionNumbering) {
    camera.reads = {response(0x2001, 0), response(0x2001, 1), response(0x2001, 2)};
    uint32_t session = 7;
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr, nullptr),
        MTP_RESPONSE_OK);
    uint32_t handle = 0x1234;
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_DeleteObject, &handle, 1, nullptr, nullptr),
        MTP_RESPONSE_OK);
    ASSERT_EQ(
        mtp_framing_transaction(framing, MTP_COMMAND_CloseSession, nullptr, 0, nullptr, nullptr),
        MTP_RESPONSE_OK);
    ASSERT_EQ(camera.writes.size(), 3u);
    EXPECT_EQ(camera.writes[0].data, header(16, 1, 0x1002, 0).u32(7).data);
    EXPECT_EQ(camera.writes[1].data, header(16, 1, 0x100B, 1).u32(0x1234).data);
    EXPECT_EQ(camera.writes[2].data, header(12, 1, 0x1003, 2).data);
    // After CloseSession succeeds, the framing no longer counts the session as open.
    EXPECT_FALSE(framing.session_open);
}

TEST_F(FramingTest, DataPhases) {
    struct Case {
        const char* name;
        std::deque<Bytes> reads;
        mtp_response_t result;
        std::vector<uint8_t> data;
    };
    // Ten bytes, so a data container holding them announces 12 + 10 = 22.
    Bytes payload = Bytes().raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Bytes packet; // a data container of exactly 512 bytes: a zero-length packet follows
    // 12 + 500 = 512, exactly one full packet.
    for (int i = 0; i < 500; ++i)
        packet.u8(static_cast<uint8_t>(i));
    // Each case scripts the bulk-in side of one GetObject with transaction id 0. The cases cover a
    // data phase delivered whole, split, or ended by a zero-length packet, and phases that are
    // missing, mismatched, cut short or followed by a bad response. A non-empty `data` also covers
    // failures after a valid data phase: the received payload must still be in the buffer.
    const Case cases[] = {
        {"whole in one transfer",
         {header(22, 2, 0x1009, 0).append(payload), response(0x2001, 0)},
         MTP_RESPONSE_OK,
         payload.data},
        {"split over many reads",
         {header(22, 2, 0x1009, 0).append(payload.first(3)), Bytes().raw({4, 5, 6, 7}),
          Bytes().raw({8}), Bytes().raw({9, 10}), response(0x2001, 0)},
         MTP_RESPONSE_OK,
         payload.data},
        {"zero-length packet after a full packet",
         {header(512, 2, 0x1009, 0).append(packet), Bytes(), response(0x2001, 0)},
         MTP_RESPONSE_OK,
         packet.data},
        {"response where data was expected",
         {response(0x2009, 0)},
         static_cast<mtp_response_t>(0x2009),
         {}},
        {"OK where data was expected", {response(0x2001, 0)}, MTP_RESPONSE_IncompleteTransfer, {}},
        {"no zero-length packet: the response in the same transfer",
         {header(512, 2, 0x1009, 0).append(packet).append(response(0x2001, 0))},
         MTP_RESPONSE_OK,
         packet.data},
        {"data of another operation",
         {header(22, 2, 0x1008, 0).append(payload), response(0x2001, 0)},
         MTP_RESPONSE_IncompleteTransfer,
         {}},
        {"data of another transaction",
         {header(22, 2, 0x1009, 9).append(payload), response(0x2001, 9)},
         MTP_RESPONSE_IncompleteTransfer,
         {}},
        {"length below the header", {header(8, 2, 0x1009, 0)}, MTP_RESPONSE_IncompleteTransfer, {}},
        {"data cut short (camera stops sending)",
         {header(1000, 2, 0x1009, 0).append(payload)},
         MTP_RESPONSE_GeneralError,
         {}},
        {"nothing at all", {}, MTP_RESPONSE_GeneralError, {}},
        {"response for another transaction",
         {header(22, 2, 0x1009, 0).append(payload), response(0x2001, 5)},
         MTP_RESPONSE_InvalidTransactionID,
         payload.data},
        {"response too long",
         {header(22, 2, 0x1009, 0).append(payload), header(40, 3, 0x2001, 0)},
         MTP_RESPONSE_IncompleteTransfer,
         payload.data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-initialising per case restarts the transaction id at 0, matching the ids scripted in
        // the table.
        mtp_framing_initialise(framing, camera.Pipe());
        camera.reads = c.reads;
        uint32_t handle = 1;
        EXPECT_EQ(
            mtp_framing_transaction(framing, MTP_COMMAND_GetObject, &handle, 1, &data.b, nullptr),
            c.result);
        // Failing cases with no listed data put no constraint on what the buffer holds.
        if (c.result == MTP_RESPONSE_OK || !c.data.empty()) {
            EXPECT_EQ(data.bytes(), c.data);
        }
        // Drops transfers a failing case left unread so they cannot leak into the next case.
        camera.reads.clear();
    }
}

TEST_F(FramingTest, AnnouncedLengthIsNotAllocatedAhead) {
    // 4 GiB - 2 announced, 10 bytes sent: the buffer grows by the bytes that arrive, never
    // to the announced size.
    camera.reads = {header(0xFFFFFFFE, 2, 0x1009, 0).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})};
    uint32_t handle = 1;
    EXPECT_NE(mtp_framing_transaction(framing, MTP_COMMAND_GetObject, &handle, 1, &data.b, nullptr),
              MTP_RESPONSE_OK);
    // The buffer's capacity must stay within one growth chunk, showing that memory follows the
    // bytes that arrived rather than the announced length.
    EXPECT_LE(data.b.capacity, MTP_FramingChunk);
}

namespace {

// A sink that keeps what it takes, and refuses bytes past `room`.
struct KeptBytes {
    std::vector<uint8_t> bytes;
    // SIZE_MAX means no limit.
    size_t room = SIZE_MAX;
    uint32_t largest = 0; // the largest single write
    // Refuses a whole write, never part of one, when it would pass `room`. With room 5000 and 4500
    // bytes kept, an offer of 1024 bytes is refused and nothing is added.
    static bool Write(const unsigned char* data, uint32_t count, void* user) {
        KeptBytes& self = *static_cast<KeptBytes*>(user);
        if (self.bytes.size() + count > self.room)
            return false;
        self.bytes.insert(self.bytes.end(), data, data + count);
        // Recorded so a test can check the framing never hands over more than one read at a time.
        self.largest = count > self.largest ? count : self.largest;
        return true;
    }
    // Like ScriptedPipe::Pipe, points `user_data` at this object, which must outlive the
    // transaction using the sink.
    mtp_datasink_t Sink() {
        mtp_datasink_t sink;
        sink.write = Write;
        sink.user_data = this;
        return sink;
    }
};

// Yields n bytes counting up from `from`, wrapping at 256: counting(3, 254) is 254, 255, 0.
// Different starts make misplaced or reordered transfers visible in the comparison.
Bytes counting(size_t n, int from = 0) {
    Bytes b;
    for (size_t i = 0; i < n; ++i)
        b.u8(static_cast<uint8_t>(i + from));
    return b;
}

} // namespace

TEST_F(FramingTest, ADataPhaseOver4GiBEndsAtItsShortPacket) {
    // Length 0xFFFFFFFF: the camera sends full transfers until one ends short (a short
    // packet, or a zero-length one after a whole number of packets). Small objects stand
    // in for 4 GiB; the framing cannot tell the difference.
    const Bytes head = counting(1012); // fills the first 1024-byte read
    struct Case {
        const char* name;
        std::deque<Bytes> phase; // the transfers after the first
        size_t size;             // bytes of the object
    };
    // 3u << 20 is 3 MiB, so that phase spans many reads. A size of 0 marks the case whose first
    // transfer is already short.
    const Case cases[] = {
        {"ends in the first transfer", {}, 0},
        {"ends at a short packet", {counting(300000, 7)}, 1012 + 300000},
        {"ends at a zero-length packet", {counting(2048, 3), Bytes()}, 1012 + 2048},
        {"spans full reads", {counting(3u << 20, 5), Bytes()}, 1012 + (3u << 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs twice: once streamed to a sink, once collected into a buffer.
        for (bool to_sink : {false, true}) {
            SCOPED_TRACE(to_sink ? "to a sink" : "to a buffer");
            mtp_framing_initialise(framing, camera.Pipe());
            // The session is marked open and the id set directly, so the scripted data and
            // response with id 4 match without an OpenSession exchange.
            framing.session_open = true;
            framing.transaction_id = 4;
            // 12 + 100 = 112 bytes, short of a full read, so the phase ends in its first transfer.
            Bytes expected = c.size == 0 ? counting(100) : head;
            // An announced length of 0xFFFFFFFF leaves the phase to end at a short or zero-length
            // transfer, not at a byte count.
            camera.reads = {header(0xFFFFFFFF, 2, 0x1009, 4).append(expected)};
            for (const Bytes& b : c.phase) {
                camera.reads.push_back(b);
                expected.append(b);
            }
            camera.reads.push_back(response(0x2001, 4));
            uint32_t handle = 1;
            KeptBytes kept;
            if (to_sink) {
                uint64_t received = 0;
                mtp_datasink_t sink = kept.Sink();
                Buffer scratch;
                // `received` is the byte count reported to the caller. Only `scratch` is handed
                // over as working memory.
                ASSERT_EQ(mtp_framing_transaction_to(framing, MTP_COMMAND_GetObject, &handle, 1,
                                                     scratch.b, sink, received),
                          MTP_RESPONSE_OK);
                EXPECT_EQ(received, expected.size());
                EXPECT_EQ(kept.bytes, expected.data);
                // One read's worth of memory, whatever the size.
                EXPECT_LE(kept.largest, MTP_FramingMaxRead);
                EXPECT_LE(scratch.b.capacity, MTP_FramingMaxRead);
            } else {
                ASSERT_EQ(Read(MTP_COMMAND_GetObject, {1}), MTP_RESPONSE_OK);
                EXPECT_EQ(data.bytes(), expected.data);
            }
            // Every scripted transfer, the response included, was consumed.
            EXPECT_TRUE(camera.reads.empty());
            // A successful phase sends no cancel or status request.
            EXPECT_TRUE(camera.requests.empty());
        }
    }
}

TEST_F(FramingTest, ADataPhaseCutShortOrRefusedLeavesTheSessionInStep) {
    // An unbounded data phase that stops arriving, and a sink that refuses bytes (a full
    // disk): the transaction fails, the camera is cancelled and the next one works.
    struct Case {
        const char* name;
        uint32_t length;
        size_t room;
        mtp_response_t result;
    };
    // The third case announces a fixed 12 + 1012 + 3000000 bytes, but the sink refuses after 5000
    // bytes, long before that end. The first case sends only full transfers, so it ends in a read
    // timeout.
    const Case cases[] = {
        {"over 4 GiB, cut short", 0xFFFFFFFF, SIZE_MAX, MTP_RESPONSE_GeneralError},
        {"over 4 GiB, refused by the sink", 0xFFFFFFFF, 5000, MTP_RESPONSE_IncompleteTransfer},
        {"refused by the sink", 12 + 1012 + 3000000, 5000, MTP_RESPONSE_IncompleteTransfer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mtp_framing_initialise(framing, camera.Pipe());
        // Requests accumulate across cases on the shared pipe, so they are cleared first.
        camera.requests.clear();
        framing.session_open = true;
        framing.transaction_id = 4;
        // Full packets only: the phase has not ended when the script runs dry (a timeout).
        camera.reads = {header(c.length, 2, 0x1009, 4).append(counting(1012)), counting(3u << 20)};
        KeptBytes kept;
        kept.room = c.room;
        mtp_datasink_t sink = kept.Sink();
        uint64_t received = 0;
        uint32_t handle = 1;
        EXPECT_EQ(mtp_framing_transaction_to(framing, MTP_COMMAND_GetObject, &handle, 1, data.b,
                                             sink, received),
                  c.result);
        // The cancel carries the failed transaction's id, 4, and is followed by a status request,
        // in that order.
        EXPECT_EQ(camera.requests, (std::vector<std::string>{"cancel 4", "status"}));
        // The failed transaction used id 4, so the next one is expected to use 5. The framing must
        // have advanced past it.
        camera.reads = {response(0x2001, 5)};
        EXPECT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_DeleteObject, &handle, 1, nullptr,
                                          nullptr),
                  MTP_RESPONSE_OK);
    }
}

TEST_F(FramingTest, DataOutGoesAsOneContainerWithZeroLengthPacketWhenFull) {
    // Both responses carry id 0. No session was opened here, and the test expects the id not to
    // advance between the two transactions.
    camera.reads = {response(0x2001, 0), response(0x2001, 0)};
    // A 16-bit value, so the data container announces 12 + 2 = 14 bytes.
    Buffer value(Bytes().u16(800));
    uint32_t code = 0x5007;
    ASSERT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_SetDevicePropValue, &code, 1, nullptr,
                                      &value.b),
              MTP_RESPONSE_OK);
    // One command write, then one data write.
    ASSERT_EQ(camera.writes.size(), 2u);
    // Header and value arrive together in a single transfer.
    EXPECT_EQ(camera.writes[1].data, header(14, 2, 0x1016, 0).u16(800).data);

    camera.writes.clear();
    Bytes big;
    for (int i = 0; i < 1012; ++i)
        big.u8(static_cast<uint8_t>(i));
    Buffer full(big); // 12 + 1012 = 1024: two full packets, then a zero-length packet
    ASSERT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_SetDevicePropValue, &code, 1, nullptr,
                                      &full.b),
              MTP_RESPONSE_OK);
    // The command, then the 1024-byte container split into two 512-byte writes, then a zero-length
    // write that ends the phase.
    ASSERT_EQ(camera.writes.size(), 4u);
    EXPECT_EQ(camera.writes[1].size(), 512u);
    EXPECT_EQ(camera.writes[2].size(), 512u);
    EXPECT_EQ(camera.writes[3].size(), 0u);
}

TEST_F(FramingTest, PipeFailureAndBadParameterCounts) {
    camera.failing = true;
    // The command write fails, so the transaction fails and is logged.
    EXPECT_EQ(Read(MTP_COMMAND_GetDeviceInfo), MTP_RESPONSE_GeneralError);
    EXPECT_TRUE(log.Contains("PTP write to camera failed"));
    uint32_t params[6] = {};
    // Six parameters are rejected with InvalidParameter even though the pipe is still failing. The
    // count is checked before anything is written.
    EXPECT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_GetObject, params, 6, nullptr, nullptr),
              MTP_RESPONSE_InvalidParameter);
}

TEST_F(FramingTest, Events) {
    // Four events in order: a valid event with one parameter, a valid event with none, a type-3
    // container, and an event announcing 40 bytes while holding 16.
    camera.events = {header(16, 4, 0x4002, 0).u32(0x42), header(12, 4, 0x4008, 0),
                     header(16, 3, 0x4002, 0).u32(1), header(40, 4, 0x4002, 0).u32(1)};
    int32_t code = 0;
    uint32_t params[3];
    // Starts at -1 so the test can tell that a successful read set the count.
    int n = -1;
    // A timeout argument of 0 is passed on every call.
    ASSERT_TRUE(mtp_framing_read_event(framing, 0, code, params, n));
    EXPECT_EQ(code, 0x4002);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(params[0], 0x42u);
    ASSERT_TRUE(mtp_framing_read_event(framing, 0, code, params, n));
    EXPECT_EQ(code, 0x4008);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(mtp_framing_read_event(framing, 0, code, params, n)); // not an event container
    EXPECT_FALSE(mtp_framing_read_event(framing, 0, code, params, n)); // longer than sent
    EXPECT_FALSE(mtp_framing_read_event(framing, 0, code, params, n)); // nothing waiting
}
