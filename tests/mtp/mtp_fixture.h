// Test fixture: the engine driving a simulated PTP camera through the framing, with a
// transport that records every transaction and an owner that keeps every object handed
// over. The camera plays a built-in profile and takes its photos from a folder of
// generated files whose bytes are known.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "log_capture.h"
#include "velk/camera/src/mtp/mtp_canon_names.h"
#include "velk/camera/src/mtp/mtp_device.h"
#include "velk/camera/src/mtp/mtp_framing.h"
#include "velk/camera/src/mtp/mtp_nikon.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"

namespace velk::test_support {

// A clock the tests move by hand (microseconds): for the engine's countdowns and the
// simulated camera's busy time and events.
inline uint64_t fake_now = 1000000;
inline uint64_t fake_clock() { return fake_now; }
// The engine's pause between tries of an operation the camera answered busy: the hand
// clock moves instead of the test sleeping.
inline int fake_pauses = 0;
inline void fake_pause(uint64_t milliseconds) {
    ++fake_pauses;
    fake_now += milliseconds * 1000;
}

struct RecordedTransaction {
    int32_t code;
    std::vector<uint32_t> params;
    std::vector<uint8_t> data_out;
    mtp_response_t response;
};

struct AddedObject {
    uint32_t handle;
    std::string filename;
    uint32_t num_bytes;
    std::vector<uint8_t> data;
    bool download_failed; // the engine was to download it and could not
};

class MtpEngineFixture : public ::testing::Test {
  protected:
    // Photo sizes: a small one, one whose data container fills its last packet exactly
    // (so a zero-length packet ends it), and a larger one.
    static constexpr size_t PhotoSizes[3] = {5000, 1024 - 12, 300001};

    void SetUp() override { Start("generic"); }

    void Start(const std::string& profile_name) {
        mtp_profile_initialise(profile);
        std::string path = std::string(FENNICK_PTP_PROFILES_DIR) + "/" + profile_name;
        ASSERT_TRUE(mtp_profile_load(profile, string_make(path.c_str())));
        StartCamera();
    }

    // A camera from a readable definition instead of a built-in profile.
    void StartDefined(const std::string& definition) {
        mtp_profile_initialise(profile);
        ASSERT_TRUE(mtp_profile_define(profile, view(definition)));
        StartCamera();
    }

    void StartCamera() {
        // The vendors' names, as the driver registers them (the Nikon module's set-up is
        // the Nikon fixture's).
        mtp_names_register(mtp_nikon_names);
        mtp_canon_register_names();
        folder = std::filesystem::temp_directory_path() /
                 ("fennick_mtp_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        for (size_t i = 0; i < 3; ++i) {
            std::string bytes(PhotoSizes[i], '\0');
            for (size_t b = 0; b < bytes.size(); ++b)
                bytes[b] = static_cast<char>((b * 31 + i * 7 + b / 251) & 0xFF);
            write_text((folder / ("photo_" + std::to_string(i) + ".jpg")).string(), bytes);
        }
        camera = mtp_simcamera_create(profile, string_make(folder.c_str()));
        mtp_framing_initialise(framing, mtp_simcamera_pipe(camera));
        uint32_t session = 1;
        ASSERT_EQ(mtp_framing_transaction(framing, MTP_COMMAND_OpenSession, &session, 1, nullptr,
                                          nullptr),
                  MTP_RESPONSE_OK);
        mtp_device_callbacks_t callbacks;
        callbacks.execute = Execute;
        callbacks.read = Read;
        callbacks.write = Write;
        callbacks.add_object = AddObject;
        ASSERT_TRUE(mtp_device_initialise(device, callbacks, this));
        device.pause = fake_pause;
        fake_pauses = 0;
        started = true;
    }

    void TearDown() override {
        if (started)
            mtp_device_release(device);
        mtp_simcamera_destroy(camera);
        mtp_profile_release(profile);
        std::filesystem::remove_all(folder);
    }

    // One tick: events from the interrupt pipe, then the engine's update.
    int Pump() {
        mtp_framing_pump_events(framing, device);
        return mtp_device_update(device);
    }

    int Count(int32_t code, int64_t param = -1) const {
        int n = 0;
        for (const RecordedTransaction& t : transactions)
            if (t.code == code && (param < 0 || (!t.params.empty() && t.params[0] == param)))
                ++n;
        return n;
    }

    std::vector<uint8_t> CameraBytes(uint32_t handle) const {
        const std::vector<uint8_t>* data = mtp_simcamera_object_data(camera, handle);
        return data ? *data : std::vector<uint8_t>{};
    }

    static std::vector<uint8_t> PhotoBytes(size_t i) {
        std::vector<uint8_t> bytes(PhotoSizes[i]);
        for (size_t b = 0; b < bytes.size(); ++b)
            bytes[b] = static_cast<uint8_t>((b * 31 + i * 7 + b / 251) & 0xFF);
        return bytes;
    }

    std::string SlotText(mtp_camerapropertytype_t type) const {
        return to_std(device.cameraproperties[type].current);
    }
    int SlotIndexOf(mtp_camerapropertytype_t type, const std::string& text) const {
        const stringarray_t& values = device.cameraproperties[type].values;
        for (uint32_t i = 0; i < stringarray_count(values); ++i)
            if (to_std(stringarray_get(values, i)) == text)
                return static_cast<int>(i);
        return -1;
    }

    LogCapture log;
    std::filesystem::path folder;
    mtp_profile_t profile;
    mtp_simcamera_t* camera = nullptr;
    mtp_framing_t framing;
    mtp_device_t device;
    bool started = false;
    std::vector<RecordedTransaction> transactions;
    std::vector<AddedObject> added;
    bool owner_saves = true;
    // The transport hands the camera's events to the engine after every transaction, as
    // a platform that delivers them while a transaction runs does.
    bool events_during_transactions = false;

  private:
    static MtpEngineFixture& Self(void* user) { return *static_cast<MtpEngineFixture*>(user); }
    void Record(int32_t code, unsigned int* params, int n, const mtp_buffer_t* out,
                mtp_response_t response) {
        RecordedTransaction t{code, std::vector<uint32_t>(params, params + n), {}, response};
        if (out != nullptr)
            t.data_out.assign(out->data, out->data + out->len);
        transactions.push_back(std::move(t));
        device.last_transaction_id = framing.last_id;
        if (events_during_transactions)
            mtp_framing_pump_events(framing, device);
    }
    static mtp_response_t Execute(mtp_command_t code, unsigned int* params, int n, void* user) {
        mtp_response_t r = mtp_framing_execute(code, params, n, &Self(user).framing);
        Self(user).Record(code, params, n, nullptr, r);
        return r;
    }
    static mtp_response_t Read(mtp_command_t code, unsigned int* params, int n,
                               mtp_buffer_t& buffer, void* user) {
        mtp_response_t r = mtp_framing_read(code, params, n, buffer, &Self(user).framing);
        Self(user).Record(code, params, n, nullptr, r);
        return r;
    }
    static mtp_response_t Write(mtp_command_t code, unsigned int* params, int n,
                                const mtp_buffer_t& buffer, void* user) {
        mtp_response_t r = mtp_framing_write(code, params, n, buffer, &Self(user).framing);
        Self(user).Record(code, params, n, &buffer, r);
        return r;
    }
    static bool AddObject(const mtp_objectinfo_t& info, const mtp_buffer_t& data, void* user) {
        MtpEngineFixture& self = Self(user);
        self.added.push_back(AddedObject{info.handle, info.filename.view.text, info.num_bytes,
                                         std::vector<uint8_t>(data.data, data.data + data.len),
                                         self.device.download_failed});
        return self.owner_saves;
    }
};

} // namespace velk::test_support
