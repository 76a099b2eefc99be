// A file of an EOS camera: its directory item, held while the photo lives, and the item's
// facts (size, format, the camera's file name).
#include "velk/camera/src/eos/eos_driver.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace velk {

EosPhoto::EosPhoto(EosDevice* device, const cameratracker_t* tracker, EdsBaseRef newItem)
    : CameraPhoto(device, tracker) {
    TakeItem(device, newItem, true);
}

EosPhoto::~EosPhoto() {
    if (item != nullptr)
        EosSdk::Release(item);
}

void EosPhoto::Reshoot(EosDevice* device, const cameratracker_t* tracker, EdsBaseRef newItem) {
    // Retained before the old one goes: the new item may be the very same reference.
    if (newItem != nullptr)
        EosSdk::Retain(newItem);
    if (item != nullptr)
        EosSdk::Release(item);
    item = nullptr;
    CameraPhoto::Reshoot(device, tracker);
    TakeItem(device, newItem, false);
    if (newItem != nullptr)
        EosSdk::Release(newItem);
}

void EosPhoto::TakeItem(EosDevice* device, EdsBaseRef newItem, bool setName) {
    item = newItem;
    info = {};
    if (item == nullptr)
        return;
    EosSdk::Retain(item);
    // The format comes completed from the file name when the camera's is none of ours.
    EosSdk::ReadDirectoryItemInfo(item, &info);
    info.fileName[EDS_MAX_NAME - 1] = 0;
    if (setName && device != nullptr && !device->host_only)
        TakeCameraName(string_make(info.fileName));
    // A size the photo record cannot hold is refused when the download is asked for.
    photo.size = info.size > UINT32_MAX ? UINT32_MAX : uint32_t(info.size);
    // A file of a kind the interface has no type for keeps the extension the camera gave
    // it (letters and digits only), so it is saved as what it is.
    const EdsUInt32 f = info.format;
    std::string type;
    if (f == kEdsImageType_Jpeg || f == kEdsImageType_CRW || f == kEdsImageType_RAW ||
        f == kEdsImageType_CR2 || f == kEdsImageType_Movie) {
        type = EosSdk::GetImageTypeString(f);
    } else if (const char* dot = strrchr(info.fileName, '.')) {
        for (const char* c = dot + 1; *c != 0 && type.size() < 8; ++c)
            if (isalnum(static_cast<unsigned char>(*c)))
                type += char(tolower(static_cast<unsigned char>(*c)));
    }
    if (type.empty())
        type = EosSdk::GetImageTypeString(f);
    stringid_resolve(photo.filetype, string_make(type.c_str()));
    photo.video = info.format == kEdsImageType_Movie;
}

} // namespace velk
