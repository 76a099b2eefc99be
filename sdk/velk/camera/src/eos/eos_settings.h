// The EOS driver's settings store: reads each camera property and its allowed values
// through the EOS camera interface and turns them into the value lists the user sees
// (native value and display text per entry), and turns a user's choice back into a
// property write (Convert). Camera thread.
#pragma once

#include "velk/camera/camera_settings.h"
#include "velk/camera/src/eos/eds.h"

namespace velk {

class EosDevice;
struct EosParameter;

class EosSettings final : public CameraSettings {
  public:
    // Every property with its list rebuilt, in a fixed order; the result of the last.
    bool SyncAll(EosDevice* device);
    // The answer to a property event of the camera; false for a property it does not map.
    bool Sync(EosDevice* device, EdsPropertyID id);
    // The property write for list entry `index` of `type` (id, size 4, the entry's native
    // value); false for an unknown type or an index outside the list.
    bool Convert(CameraProperty::Type type, unsigned long index, EosParameter& parameter);

    // Each reads the current value (false, nothing changed, when it cannot) and with
    // `rebuild` the allowed values too.
    bool SyncAperture(EosDevice* device, bool rebuild);
    bool SyncShutterSpeed(EosDevice* device, bool rebuild);
    bool SyncIso(EosDevice* device, bool rebuild);
    bool SyncExposure(EosDevice* device, bool rebuild);
    bool SyncQuality(EosDevice* device, bool rebuild);
    bool SyncProgramMode(EosDevice* device, bool rebuild);
    bool SyncMeteringMode(EosDevice* device, bool rebuild);
    bool SyncDriveMode(EosDevice* device, bool rebuild);
    bool SyncFocusMode(EosDevice* device, bool rebuild);
    bool SyncWhiteBalance(EosDevice* device, bool rebuild);
    bool SyncStorage(EosDevice* device, bool rebuild);

  private:
    // The native value Convert writes for the entry; the list keeps it beside the text.
    EdsUInt32 convertScratch = 0;
};

} // namespace velk
