// Camera profiles: saving one as a folder that appears whole or not at all.
#include "velk/camera/src/mtp/sim/mtp_profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "velk/camera/camera_protocol.h"
#include "velk/core/file.h"

namespace velk {

namespace {

struct profile_saving_t {
    std::string target;    // the profile folder asked for
    std::string temporary; // the folder being written beside it; empty before it exists
    mtp_profile_writer_t writer;
};

bool write_whole(string_t path, const void* data, uint64_t length, void*) {
    return file_write_atomic(path, data, length);
}

mtp_profile_writer_t default_writer() {
    mtp_profile_writer_t writer;
    writer.write = write_whole;
    return writer;
}

// Logs the failure, removes the partial folder and returns false.
bool save_failed(profile_saving_t& saving, const char* reason, int error = 0) {
    log_writef(LEVEL_Error, log_camera, "PTP profile not saved: %s: %s%s%s", saving.target.c_str(),
               reason, error != 0 ? ": " : "", error != 0 ? strerror(error) : "");
    if (!saving.temporary.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(saving.temporary, ignored);
    }
    return false;
}

bool write_file(profile_saving_t& saving, const char* name, const void* data, uint64_t length) {
    std::string path = saving.temporary + "/" + name;
    errno = 0;
    if (saving.writer.write(string_make(path.c_str()), data, length, saving.writer.user))
        return true;
    const int error = errno;
    std::string reason = std::string(name) + " cannot be written";
    return save_failed(saving, reason.c_str(), error);
}

// profile.json: what the datasets do not say. Written as the profile tool always wrote
// it, so the built-in profiles are saved again byte for byte.
std::string behaviour_json(const mtp_profile_t& profile) {
    auto codes = [](const vector_t<uint16_t>& list) {
        std::string text = "[";
        for (uint32_t i = 0; i < list.count; ++i) {
            char code[16];
            snprintf(code, sizeof(code), "%s\"%04X\"", i > 0 ? ", " : " ", list.items[i]);
            text += code;
        }
        return text + (list.count > 0 ? " ]" : "]");
    };
    // The reader keeps a backslash with the character after it, so only a quote (which
    // would end the string) is given one.
    std::string description;
    for (const char* c = profile.storage_description.view.text; c != nullptr && *c != 0; ++c)
        description += *c == '"' ? std::string("\\\"") : std::string(1, *c);
    std::string text =
        "{\n  \"storage_id\": " + std::to_string(profile.storage_id) +
        ",\n  \"storage_description\": \"" + description +
        "\",\n  \"storage_capacity_mb\": " + std::to_string(profile.storage_capacity >> 20) +
        ",\n  \"busy_after_capture_ms\": " + std::to_string(profile.busy_after_capture_ms) + ",\n";
    // The vendor behaviour is written only for a camera that has some.
    mtp_profile_t defaults;
    if (profile.vendor_properties.count > 0 ||
        profile.ready_busy_polls != defaults.ready_busy_polls ||
        profile.liveview_header_offset != defaults.liveview_header_offset ||
        profile.liveview_jpeg_offset != defaults.liveview_jpeg_offset)
        text +=
            "  \"ready_busy_polls\": " + std::to_string(profile.ready_busy_polls) +
            ",\n  \"liveview_header_offset\": " + std::to_string(profile.liveview_header_offset) +
            ",\n  \"liveview_jpeg_offset\": " + std::to_string(profile.liveview_jpeg_offset) +
            ",\n  \"vendor_properties\": " + codes(profile.vendor_properties) + ",\n";
    // So is the EOS behaviour.
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    if (mtp_profile_is_eos(profile))
        text += "  \"needs_ui_lock\": " + flag(profile.eos_needs_ui_lock) +
                ",\n  \"liveview_not_ready\": " + std::to_string(profile.eos_liveview_not_ready) +
                ",\n  \"raw_kb\": " + std::to_string(profile.eos_raw_kb) +
                ",\n  \"af_delay_ms\": " + std::to_string(profile.eos_af_delay_ms) +
                ",\n  \"odd_record_sizes\": " + flag(profile.eos_odd_record_sizes) +
                ",\n  \"split_first_poll\": " + flag(profile.eos_split_first_poll) + ",\n";
    return text + "  \"capture\": " + codes(profile.capture_operations) + "\n}";
}

bool write_files(const mtp_profile_t& profile, profile_saving_t& saving) {
    if (!write_file(saving, "deviceinfo.bin", profile.deviceinfo_bytes.data,
                    profile.deviceinfo_bytes.len))
        return false;
    mtp_buffer_t bytes;
    mtp_buffer_initialise(bytes);
    bool ok = true;
    for (uint32_t i = 0; i < profile.properties.count && ok; ++i) {
        const mtp_propertyinfo_t& info = profile.properties.items[i];
        char name[32];
        snprintf(name, sizeof(name), "props/%04X.bin", static_cast<unsigned>(info.code));
        unsigned long cursor = 0;
        mtp_buffer_clear(bytes);
        if (!mtp_propertyinfo_write(info, bytes, cursor))
            ok = save_failed(saving, "a property description cannot be encoded");
        else
            ok = write_file(saving, name, bytes.data, bytes.len);
    }
    mtp_buffer_release(bytes);
    if (!ok)
        return false;
    if (profile.storageinfo_bytes.len > 0 &&
        !write_file(saving, "storageinfo.bin", profile.storageinfo_bytes.data,
                    profile.storageinfo_bytes.len))
        return false;
    if (profile.events_bytes.len > 0 &&
        !write_file(saving, "events.bin", profile.events_bytes.data, profile.events_bytes.len))
        return false;
    std::string json = behaviour_json(profile);
    return write_file(saving, "profile.json", json.data(), json.size());
}

// Makes the folder's entries (the renames into it) survive a power cut.
void sync_folder(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Puts the written folder under the target's name: swapped in one step with a profile
// already there (then removed), or renamed onto a name that is free.
bool put_in_place(profile_saving_t& saving) {
    sync_folder(saving.temporary + "/props");
    sync_folder(saving.temporary);
    const char* from = saving.temporary.c_str();
    const char* to = saving.target.c_str();
    struct stat status;
    bool replacing = lstat(to, &status) == 0;
    if (replacing && renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0) {
        // A file system without exchange: move the old one aside first, and back if the new
        // one cannot follow, so the name holds a whole profile or, for an instant, none.
        const int error = errno;
        if (error != EINVAL && error != ENOSYS)
            return save_failed(saving, "the old profile cannot be replaced", error);
        std::string aside = saving.temporary + ".old";
        if (rename(to, aside.c_str()) != 0)
            return save_failed(saving, "the old profile cannot be replaced", errno);
        if (rename(from, to) != 0) {
            const int failed = errno;
            rename(aside.c_str(), to);
            return save_failed(saving, "the new profile cannot be put in place", failed);
        }
        saving.temporary = aside;
    } else if (!replacing && rename(from, to) != 0) {
        return save_failed(saving, "the new profile cannot be put in place", errno);
    }
    // What is under the temporary name now is the old profile.
    std::error_code ignored;
    std::filesystem::remove_all(saving.temporary, ignored);
    const size_t slash = saving.target.rfind('/');
    sync_folder(slash == std::string::npos ? "."
                : slash == 0               ? "/"
                                           : saving.target.substr(0, slash));
    return true;
}

} // namespace

bool mtp_profile_save(const mtp_profile_t& profile, string_t folder,
                      const mtp_profile_writer_t* writer) {
    std::string target(folder.text, folder.length);
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    profile_saving_t saving;
    saving.target = target;
    saving.writer = writer != nullptr && writer->write != nullptr ? *writer : default_writer();
    struct stat status;
    if (lstat(target.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
        return save_failed(saving, "it is not a folder");
    const size_t slash = target.rfind('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Hidden, and named after the target, so a save cut short by a crash is never
    // mistaken for a profile and shows whose it was.
    std::string temporary = parent + "/." + name.substr(0, 200) + ".saving-XXXXXX";
    if (mkdtemp(&temporary[0]) == nullptr)
        return save_failed(saving, "no folder can be made beside it", errno);
    saving.temporary = temporary;
    // mkdtemp makes it private; a profile is shared like any other folder the user makes.
    chmod(temporary.c_str(), 0755);
    // An EOS body describes its properties in events.bin, so it has no props folder.
    if (profile.properties.count > 0 && mkdir((temporary + "/props").c_str(), 0755) != 0)
        return save_failed(saving, "no folder can be made beside it", errno);
    if (!write_files(profile, saving))
        return false;
    return put_in_place(saving);
}

} // namespace velk
