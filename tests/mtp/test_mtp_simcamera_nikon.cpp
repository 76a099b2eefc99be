// The simulated camera's Nikon responder through the framing alone: what it answers for
// each Nikon operation in and out of live view, its busy time after commands, and its
// GetEvent reply.
#include "mtp_bytes.h"
#include "mtp_nikon_fixture.h"

namespace velk::test_support {
namespace {

class NikonSimCamera : public MtpNikonFixture {
  protected:
    mtp_response_t Send(int32_t code, std::vector<uint32_t> params = {},
                        mtp_buffer_t* data = nullptr) {
        return mtp_framing_transaction(framing, code, params.data(),
                                       static_cast<int>(params.size()), data, nullptr);
    }
};

TEST_F(NikonSimCamera, RefusesWhatABodyWouldRefuse) {
    StartNikon("nikon-d800");
    struct Case {
        const char* name;
        int32_t code;
        std::vector<uint32_t> params;
        mtp_response_t response;
    } cases[] = {
        {"live-view image without live view", 0x9203, {}, static_cast<mtp_response_t>(0xA00B)},
        {"focus step without live view", 0x9204, {1, 20}, static_cast<mtp_response_t>(0xA00B)},
        {"movie without live view", 0x920A, {}, static_cast<mtp_response_t>(0xA00B)},
        {"end of a movie not recording", 0x920B, {}, static_cast<mtp_response_t>(0xA004)},
        {"end of a bulb exposure not running", 0x920C, {0, 0}, static_cast<mtp_response_t>(0xA004)},
        {"capture into medium 5", 0x9207, {0xFFFFFFFF, 5}, MTP_RESPONSE_InvalidParameter},
        {"a Nikon operation it does not know", 0x90C3, {}, MTP_RESPONSE_OperationNotSupported},
        {"no operation at all", 0x9999, {}, MTP_RESPONSE_OperationNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer data;
        EXPECT_EQ(Send(c.code, c.params, &data.b), c.response);
    }
}

TEST_F(NikonSimCamera, IsBusyForTheProfilesPollsAfterACommand) {
    StartNikon("nikon-d800"); // ready_busy_polls 2
    EXPECT_EQ(Send(MTP_NIKON_DeviceReady), MTP_RESPONSE_OK);
    EXPECT_EQ(Send(MTP_NIKON_AfDrive), MTP_RESPONSE_OK);
    EXPECT_EQ(Send(MTP_NIKON_DeviceReady), MTP_RESPONSE_DeviceBusy);
    EXPECT_EQ(Send(MTP_NIKON_DeviceReady), MTP_RESPONSE_DeviceBusy);
    EXPECT_EQ(Send(MTP_NIKON_DeviceReady), MTP_RESPONSE_OK);
    EXPECT_EQ(Sim().autofocus_drives, 1u);
}

TEST_F(NikonSimCamera, ReportsCaptureEventsThroughGetEvent) {
    StartNikon("nikon-d800");
    Buffer data;
    ASSERT_EQ(Send(MTP_NIKON_GetEvent, {}, &data.b), MTP_RESPONSE_OK);
    EXPECT_EQ(data.bytes(), Bytes().u16(0).data);
    ASSERT_EQ(Send(MTP_NIKON_InitiateCaptureRecInMedia, {0xFFFFFFFF, 2}), MTP_RESPONSE_OK);
    ASSERT_EQ(Send(MTP_NIKON_GetEvent, {}, &data.b), MTP_RESPONSE_OK);
    uint32_t card = 1; // the first object on the card
    // "Both": the photo on the card and in memory, then the capture's end (its parameter
    // is the transaction's).
    Bytes events = Bytes().u16(3).u16(0x4002).u32(card).u16(0xC101).u32(0xFFFF0001).u16(0xC102);
    ASSERT_EQ(data.b.len, events.size() + 4);
    EXPECT_EQ(std::vector<uint8_t>(data.b.data, data.b.data + events.size()), events.data);
    EXPECT_EQ(CameraBytes(0xFFFF0001), CameraBytes(card));
    // Nothing on the interrupt pipe: such a body is polled.
    int32_t code;
    uint32_t params[5];
    int nparams;
    EXPECT_FALSE(mtp_framing_read_event(framing, 0, code, params, nparams));
}

} // namespace
} // namespace velk::test_support
