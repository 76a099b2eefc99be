// Photo naming: the file-name expression language, the sequence and batch numbering of
// new photos, and the validation pattern's verdict on a name.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "velk/camera/camera_processor.h"
#include "velk/core/file.h"

namespace velk {
namespace {

// A field width larger than this is cut to it: nobody needs a longer number, and a
// width from a typo must not make a name of a billion characters.
constexpr long MaxFieldWidth = 255;

// Copies the text with separators turned to '_', then pads it with spaces up to the width. One
// character goes out for each one in, so the text's own length is the count already written. "Cam"
// at width 5 gives "Cam  ", which ends as "Cam__" once camera_compute_filename turns spaces into
// '_'.
void append_text(stringbuffer_t& out, const string_t& text, long width) {
    camera_append_name_text(out, text);
    for (long n = long(text.length); n < width; ++n)
        stringbuffer_append(out, ' ');
}

// A positive width zero-pads the number: 7 at width 3 gives "007". Callers clamp the width to at
// most 255, so it fits in an int.
void append_number(stringbuffer_t& out, int value, long width) {
    if (width > 0)
        stringbuffer_appendf(out, "%0*d", int(width), value);
    else
        stringbuffer_appendf(out, "%d", value);
}

// Moves a number on by one, stopping at the largest value instead of wrapping to a
// negative one (logged every time it stays there).
void advance(int32_t& number, const char* what) {
    if (number < INT32_MAX) {
        ++number;
        return;
    }
    log_writef(LEVEL_Warning, log_camera,
               "Photo %s number is at its largest value (%d) and stays there", what, number);
}

} // namespace

// Each '/' or '\' becomes '_', one character for one, so an inserted value can never add a folder
// level to the name.
void camera_append_name_text(stringbuffer_t& out, const string_t& text) {
    for (uint32_t i = 0; i < text.length; ++i) {
        char c = text.text[i];
        stringbuffer_append(out, (c == '/' || c == '\\') ? '_' : c);
    }
}

void camera_compute_filename(stringbuffer_t& out, const string_t& expression,
                             const string_t& applicationName, const string_t& uniqueTag,
                             const string_t& cameraName, const string_t& filetype, int cameraNumber,
                             int sequenceNum, int batchNum) {
    // The clock is read once, so [D] and [T] in one name share the same instant. If localtime_r
    // fails, the zeroed fields give date "19000100" and time "000000".
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr)
        memset(&local, 0, sizeof(local));
    stringbuffer_clear(out);
    const char* text = expression.text;
    const uint32_t length = expression.length;
    uint32_t i = 0;
    while (i < length) {
        char c = text[i];
        // Only '[' followed by a letter starts a field. A lone or trailing '[', or "[1", is copied
        // as it stands.
        if (c != '[' || i + 1 >= length || !isalpha(static_cast<unsigned char>(text[i + 1]))) {
            stringbuffer_append(out, c);
            ++i;
            continue;
        }
        char letter = char(toupper(static_cast<unsigned char>(text[i + 1])));
        long width = 0;
        uint32_t end = 0; // index of the closing ']'
        const char* number = text + i + 2;
        char* stop = nullptr;
        errno = 0;
        // strtol with base 0 also reads hex ("0x10") and octal (a leading 0) widths. "[S4]" stops
        // at ']' and gives width 4. "[S]" makes strtol stop at once, so the branch below takes it,
        // with width 0. A zero or negative width such as "[S-3]" means no padding.
        long value = (i + 2 < length) ? strtol(number, &stop, 0) : 0;
        if (stop != nullptr && stop != number && uint32_t(stop - text) < length && *stop == ']') {
            width = value <= 0 ? 0 : (value > MaxFieldWidth ? MaxFieldWidth : value);
            end = uint32_t(stop - text);
        } else if (i + 2 < length && text[i + 2] == ']') {
            end = i + 2;
        }
        // No valid ']' can sit at index 0, so end 0 means none was found. An unclosed or unknown
        // field such as "[X3]" writes only '[' and scanning resumes at the letter, so the field
        // comes out unchanged.
        if (end == 0 || strchr("ABCDNSTU", letter) == nullptr) {
            stringbuffer_append(out, '[');
            ++i;
            continue;
        }
        switch (letter) {
        case 'A': append_text(out, applicationName, width); break;
        case 'B': append_number(out, batchNum, width); break;
        case 'C': append_text(out, cameraName, width); break;
        case 'D':
            stringbuffer_appendf(out, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday);
            break;
        case 'N': append_number(out, cameraNumber, width); break;
        case 'S': append_number(out, sequenceNum, width); break;
        case 'T':
            stringbuffer_appendf(out, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
            break;
        case 'U': append_text(out, uniqueTag, width); break;
        }
        // Scanning resumes after the ']', so the width digits never reach the name.
        i = end + 1;
    }
    if (filetype.length > 0) {
        stringbuffer_append(out, '.');
        camera_append_name_text(out, filetype);
    }
    // Every space, both the expression's own and the padding, becomes '_'. The extension is
    // included.
    for (uint32_t k = 0; k < out.view.length; ++k)
        if (out.buffer[k] == ' ')
            out.buffer[k] = '_';
}

// With no pattern set, every name passes.
bool CameraProcessor::ValidateFilename(const char* name) {
    if (m_pattern == nullptr || camera_pattern_match(m_pattern, name))
        return true;
    log_writef(LEVEL_Warning, log_camera, "Photo filename failed validation against: %s",
               m_filenameValidation.view.text);
    return false;
}

// Sets the enabled counters back to 1 only when the download folder is empty. The folder is
// checked once at first, and again only after its timestamp changes.
void CameraProcessor::ScanDownloadFolder() {
    if (!m_scanSequenceNum && !m_scanBatchNum)
        return;
    int64_t time = file_timestamp(m_downloadPath.path.view);
    // A folder that cannot be read keeps time 0: it resets the numbers once, not for
    // every photo while it is missing.
    if (m_downloadFolderScanned && time == m_downloadFolderTime)
        return;
    m_downloadFolderScanned = true;
    m_downloadFolderTime = time;
    // A folder that still holds files keeps the current numbers.
    if (!path_is_empty(m_downloadPath.path.view))
        return;
    if (m_scanSequenceNum) {
        log_writef(LEVEL_Info, log_camera, "Photo sequence number reset from %d to: 1",
                   m_sequenceNum);
        m_sequenceNum = 1;
    }
    if (m_scanBatchNum) {
        log_writef(LEVEL_Info, log_camera, "Photo batch number reset from %d to: 1", m_batchNum);
        m_batchNum = 1;
        SetAllBatchNums(1);
    }
}

void CameraProcessor::AddPhoto(CameraDevice* device, CameraPhoto* photo) {
    if (photo == nullptr)
        return;
    // The id is the photo's index in m_photos, so ids run 0, 1, 2 in the order photos are added.
    photo->photo.id = photoid_t(m_photos.size());
    m_photos.push_back(photo);
    camera_t* camera = device != nullptr ? &device->camera : nullptr;
    stringbuffer_t name;
    stringbuffer_initialise(name);
    if (m_generateFilename || photo->photo.name.length == 0) {
        // The scan runs before the name is built, so a folder emptied just now restarts the
        // numbering with this photo.
        ScanDownloadFolder();
        // The batch comes from the camera when there is one, otherwise from the processor. With no
        // camera, the camera number is -1.
        int32_t batch = camera != nullptr ? camera->batchNum : m_batchNum;
        camera_compute_filename(name, m_filenameExpression.view, m_applicationName.view,
                                m_uniqueTag.view,
                                camera != nullptr ? stringid_string(camera->name) : string_t{},
                                stringid_string(photo->photo.filetype),
                                camera != nullptr ? camera->id.number : -1, m_sequenceNum, batch);
        photo->photo.sequenceNum = m_sequenceNum;
        photo->photo.batchNum = batch;
    } else {
        // A name the camera supplied never makes folders.
        camera_append_name_text(name, stringid_string(photo->photo.name));
    }
    stringid_resolve(photo->photo.name, name.view);
    stringbuffer_release(name);
    // The sequence number advances for every added photo: videos, and names the camera supplied,
    // included.
    advance(m_sequenceNum, "sequence");
    if (camera != nullptr && !photo->photo.video) {
        ++camera->numPhotosTaken;
        // With batchSize 3, the third photo sets the count back to 0 and moves batchNum on by one.
        // A batchSize of 0 or less moves it on with every photo. Videos never count.
        if (++camera->batchCount >= camera->batchSize) {
            camera->batchCount = 0;
            advance(camera->batchNum, "batch");
        }
    }
    // The processor's batch number follows the highest one any camera has reached.
    if (camera != nullptr && m_batchNum < camera->batchNum)
        m_batchNum = camera->batchNum;
    AnnouncePhoto(device, photo, photo->photo.video ? "Video taken: %s" : "Photo taken: %s");
}

void CameraProcessor::ReshootPhoto(CameraDevice* device, CameraPhoto* photo) {
    if (photo != nullptr)
        AnnouncePhoto(device, photo, "Photo reshot: %s");
}

void CameraProcessor::AnnouncePhoto(CameraDevice* device, CameraPhoto* photo,
                                    const char* valid_format) {
    // A failed check only clears filenameValid; a pass leaves the flag as it was. Statuses are
    // broadcast before the message and the taken event, in that order.
    bool valid = ValidateFilename(photo->photo.name.text);
    if (!valid)
        photo->photo.filenameValid = false;
    if (device != nullptr)
        BroadcastCameraStatus(device);
    BroadcastPhotoStatus(photo);
    if (valid)
        BroadcastInformationf(valid_format, photo->photo.name.text);
    else
        BroadcastInformationf("ERROR: Photo filename failed validation: %s",
                              photo->photo.name.text);
    BroadcastPhotoTaken(photo);
}

} // namespace velk
