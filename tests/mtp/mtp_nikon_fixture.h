// Test fixture: the engine with the Nikon module driving a simulated Nikon camera through
// the framing. Live-view frames are small JPEG-shaped files whose bytes are known.
#pragma once

#include <functional>

#include "mtp_fixture.h"
#include "velk/camera/src/mtp/mtp_nikon.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera_nikon.h"

namespace velk::test_support {

class MtpNikonFixture : public MtpEngineFixture {
  protected:
    void SetUp() override { mtp_nikon_register(); }
    void TearDown() override {
        MtpEngineFixture::TearDown();
        camera = nullptr;
        started = false;
        mtp_device_register_vendor(MTP_MANUFACTURER_Nikon, nullptr);
    }
    // For a table of cameras: the next row starts from nothing.
    void Restart() {
        TearDown();
        SetUp();
        transactions.clear();
        added.clear();
    }

    // Plays a built-in profile, changed by `adjust` first, and connects.
    void StartNikon(const std::string& name,
                    const std::function<void(mtp_profile_t&)>& adjust = nullptr) {
        mtp_profile_initialise(profile);
        std::string path = std::string(FENNICK_PTP_PROFILES_DIR) + "/" + name;
        ASSERT_TRUE(mtp_profile_load(profile, string_make(path.c_str())));
        if (adjust)
            adjust(profile);
        StartCamera();
        ASSERT_TRUE(started);
        std::filesystem::create_directories(folder / "lv");
        for (size_t i = 0; i < 2; ++i)
            write_text((folder / "lv" / ("frame_" + std::to_string(i) + ".jpg")).string(),
                       FrameText(i));
        ASSERT_TRUE(
            mtp_simcamera_nikon_set_liveview_folder(camera, string_make((folder / "lv").c_str())));
        ASSERT_TRUE(mtp_device_connect(device));
        ASSERT_NE(mtp_nikon_state(device), nullptr);
    }

    static std::string FrameText(size_t i) {
        std::string bytes(1000 + 100 * i, static_cast<char>(0x11 * (i + 1)));
        bytes[0] = static_cast<char>(0xFF);
        bytes[1] = static_cast<char>(0xD8);
        bytes[bytes.size() - 2] = static_cast<char>(0xFF);
        bytes[bytes.size() - 1] = static_cast<char>(0xD9);
        return bytes;
    }
    static std::vector<uint8_t> Frame(size_t i) {
        std::string text = FrameText(i);
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    // One tick with every countdown due, as if its time had passed.
    int PumpNow() {
        countdown_clear(device.poll_countdown);
        countdown_clear(device.liveview_countdown);
        countdown_clear(device.video_countdown);
        return Pump();
    }
    // Ticks until `done` holds (at most `ticks`); the change flags of all of them.
    int PumpUntil(const std::function<bool()>& done, int ticks = 10) {
        int changed = 0;
        for (int i = 0; i < ticks && !done(); ++i)
            changed |= PumpNow();
        return changed;
    }

    // The operation codes the engine sent from transaction `from` on.
    std::vector<int32_t> CodesFrom(size_t from) const {
        std::vector<int32_t> codes;
        for (size_t i = from; i < transactions.size(); ++i)
            codes.push_back(transactions[i].code);
        return codes;
    }
    const RecordedTransaction* Last(int32_t code) const {
        for (size_t i = transactions.size(); i-- > 0;)
            if (transactions[i].code == code)
                return &transactions[i];
        return nullptr;
    }

    mtp_simnikon_t& Sim() { return *mtp_simcamera_nikon(camera); }
    mtp_nikon_state_t& State() { return *mtp_nikon_state(device); }
};

} // namespace velk::test_support
