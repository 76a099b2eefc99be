// What the user is told when a camera request completes: a table of request kind to
// texts, and the few kinds that do more than tell.
#include "velk/camera/camera_processor.h"

namespace velk {
namespace {

struct completion_t {
    int kind;
    const char* success;  // the text on success, or null for none
    const char* failure;  // the text on failure, or null for none
    const char* no_photo; // when set, the request names a photo: the text without one
    bool names_photo;     // the texts have one %s, the photo's name
};

const completion_t completions[] = {
    {REQUEST_TakePhoto, nullptr, "ERROR: Failed to take photo", nullptr, false},
    {REQUEST_Reshoot, nullptr, "ERROR: Failed to reshoot photo", nullptr, false},
    {REQUEST_AutoFocus, "Auto focus done", "ERROR: Failed to auto focus", nullptr, false},
    {REQUEST_EnableLiveView, nullptr, "ERROR: Failed to enable Live View", nullptr, false},
    {REQUEST_LiveViewZoom, nullptr, "ERROR: Failed to change Live View zoom", nullptr, false},
    {REQUEST_LiveViewFocus, nullptr, "ERROR: Failed to change Live View focus", nullptr, false},
    {REQUEST_LiveViewPosition, nullptr, "ERROR: Failed to change Live View position", nullptr,
     false},
    {REQUEST_EnableDof, nullptr, "ERROR: Failed to change Depth of Field Preview", nullptr, false},
    {REQUEST_EnableVideo, "Video recording status changed",
     "ERROR: Failed to toggle video recording", nullptr, false},
    {REQUEST_SetProperty, nullptr, "ERROR: Failed to change camera setting", nullptr, false},
    {REQUEST_SetName, nullptr, "ERROR: Failed to set camera name", nullptr, false},
    {REQUEST_Rename, "Photo renamed to: %s", "ERROR: Failed to rename: %s",
     "ERROR: Failed to rename photo", true},
    {REQUEST_Delete, "Deleted: %s", "ERROR: Failed to delete: %s", "ERROR: Failed to delete photo",
     true},
    {REQUEST_Rollback, "Rollback complete", "ERROR: Failed to rollback photos",
     "ERROR: Failed to rollback photos", false},
};

} // namespace

void CameraProcessor::Complete(cameratracker_t* tracker) {
    const bool ok = tracker->success;
    CameraPhoto* photo = tracker->photo;
    switch (tracker->kind) {
    case REQUEST_Connect:
    case REQUEST_Disconnect:
        if (!ok)
            m_detectPending = true;
        return;
    case REQUEST_Download: DownloadAttempt(photo, ok); return;
    case REQUEST_DownloadAll:
        if (m_pendingDownloads.empty())
            BroadcastInformation(string_make("No photos to download"));
        else
            BroadcastInformationf("Downloading %d photos", int(m_pendingDownloads.size()));
        return;
    case REQUEST_Rename:
    case REQUEST_Delete:
        if (photo != nullptr)
            BroadcastPhotoStatus(photo);
        break;
    case REQUEST_Rollback:
        if (photo != nullptr)
            for (size_t i = size_t(photo->photo.id); i < m_photos.size(); ++i)
                BroadcastPhotoStatus(m_photos[i]);
        break;
    default: break;
    }
    for (const completion_t& c : completions) {
        if (c.kind != tracker->kind)
            continue;
        const char* text = ok ? c.success : c.failure;
        if (c.no_photo != nullptr && photo == nullptr)
            BroadcastInformation(string_make(c.no_photo));
        else if (text != nullptr && c.names_photo)
            BroadcastInformationf(text, photo->photo.name.text);
        else if (text != nullptr)
            BroadcastInformation(string_make(text));
        return;
    }
}

} // namespace velk
