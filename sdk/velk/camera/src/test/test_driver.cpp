// The simulated camera's driver and settings.
#include "velk/camera/src/test/test_driver.h"

#include <cstdlib>

#include "velk/camera/camera_processor.h"
#include "velk/core/file.h"
#include "velk/core/thread.h"

namespace velk {

// An environment value that is set but empty counts as unset, so the resource folder is used. The
// result is false when that folder cannot be found or the append fails.
bool test_camera_folder(pathname_t& folder) {
    const char* configured = getenv("FENNICK_TESTCAMERA_DIR");
    if (configured != nullptr && configured[0] != 0)
        return pathname_set(folder, string_make(configured));
    return path_get_resource(folder) && pathname_append(folder, string_make("testcamera"));
}

TestDriver::TestDriver(CameraProcessor* processor) : CameraDriver(processor, "TEST") {}

bool TestDriver::Initialise() {
    const char* gate = getenv("FENNICK_TESTCAMERA_START_GATE");
    if (gate == nullptr || gate[0] == 0)
        return true;
    log_writef(LEVEL_Info, log_camera, "Simulated cameras wait for %s", gate);
    const uint64_t start = timer_now();
    // The file is polled every 10 ms. The function returns true even when the wait times out
    // without the file appearing, so start-up goes on regardless.
    while (!file_exists(string_make(gate)) && timer_now() - start < 60000000)
        thread_sleep(10, TIMER_Milliseconds);
    return true;
}

void TestDriver::DetectCameras() {
    constexpr int Cameras = 3;
    // Indexes are reserved only on the first pass. Later passes build new TestDevice objects with
    // the same indexes: a first reservation of 7 gives cameras 7, 8 and 9 every time.
    if (firstIndex < 0)
        firstIndex = test_device_reserve_indices(Cameras);
    for (int i = 0; i < Cameras; ++i)
        GetProcessor()->AddDevice(new TestDevice(this, firstIndex + i));
}

namespace {

// One simulated property: its type, its display names in order, and the index of the entry it
// starts on.
struct property_list_t {
    CameraProperty::Type type;
    std::initializer_list<const char*> names;
    uint32_t current;
};

// `current` counts from 0 in `names`. ShutterSpeed starting at 20 is "1/25", and Exposure starting
// at 2 is "0".
const property_list_t test_properties[] = {
    {CameraProperty::Aperture, {"4.5", "5", "5.5", "6"}, 0},
    {CameraProperty::ShutterSpeed,
     {"Bulb",   "30",     "25",     "20",     "15",     "13",     "10",     "8",      "6",
      "5",      "4",      "3",      "2",      "1",      "1/3",    "1/4",    "1/5",    "1/6",
      "1/8",    "1/10",   "1/25",   "1/30",   "1/40",   "1/45",   "1/50",   "1/60",   "1/80",
      "1/90",   "1/100",  "1/125",  "1/160",  "1/180",  "1/200",  "1/250",  "1/320",  "1/350",
      "1/400",  "1/500",  "1/640",  "1/750",  "1/800",  "1/1000", "1/1250", "1/1500", "1/1600",
      "1/2000", "1/2500", "1/3000", "1/3200", "1/4000", "1/5000", "1/6000", "1/6400", "1/8000"},
     20},
    {CameraProperty::Iso, {"100", "200", "400", "800"}, 0},
    {CameraProperty::Exposure, {"-2", "-1", "0", "+1", "+2"}, 2},
    {CameraProperty::Quality, {"RAW", "JPEG Small", "JPEG Medium", "JPEG Large"}, 0},
    {CameraProperty::ProgramMode, {"Program", "Auto", "Av", "Tv"}, 0},
    {CameraProperty::MeteringMode, {"Spot", "Partial", "Evaluative", "Centre-Weighted"}, 0},
    {CameraProperty::DriveMode, {"Single", "Continuous"}, 0},
    {CameraProperty::FocusMode, {"One Shot", "AI Servo", "AI Focus"}, 0},
    {CameraProperty::WhiteBalance,
     {"AUTO", "Daylight", "Cloudy", "Tungsten", "Fluorescent", "Flash", "Shade"},
     0},
    {CameraProperty::Storage, {"Disk", "Card", "Both"}, 0},
};

// Parallel to the Iso names above. It must have at least as many entries as there are Iso names,
// since SyncAll indexes it by name position.
const unsigned long iso_values[] = {100, 200, 400, 800};

} // namespace

void TestSettings::SyncAll(TestDevice*) {
    for (const property_list_t& list : test_properties) {
        unsigned long index = 0;
        for (const char* name : list.names) {
            // An ISO entry's value is its number, and every other entry's value is its position.
            // For example, Iso "400" gives 400, while Exposure "+1" gives 3.
            unsigned long value = list.type == CameraProperty::Iso ? iso_values[index] : index;
            AddValue(list.type, name, value);
            ++index;
        }
        property_value_t& property = GetProperty(list.type);
        property.value = list.current;
        property.valid = true;
        ++property.version;
        // Both counters are moved. The range counter moves too because AddValue above changed the
        // list of values.
        ++property.rangeVersion;
    }
}

} // namespace velk
