// The client data surface, fed with events as the camera service sends them.
#include <gtest/gtest.h>

#include "velk/camera/client/camera_data_surface.h"

using namespace velk;

namespace {

// One encoder is reused for every event. Event starts a message with its kind, the test adds
// fields, and Deliver ends the message and hands it straight to the surface, with no queue in
// between.
class Surface : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(encoder.Initialise()); }
    void TearDown() override {
        surface.Release();
        encoder.Release();
    }
    MessageEncoder* Event(int kind) {
        encoder.Begin();
        encoder.AddField(FIELD_Event, kind);
        return &encoder;
    }
    void Deliver() { surface.ReceiveEvent(encoder.End()); }
    // The resolved name holds a reference, which each test gives back with camera_record_release.
    camera_t Camera(int number, uint32_t index, const char* name) {
        camera_t camera;
        camera_record_clear(camera);
        camera.id = cameraid_t{number, index};
        stringid_resolve(camera.name, string_make(name));
        return camera;
    }

    MessageEncoder encoder;
    CameraDataSurface surface{string_make("ui")};
};

struct Listener {
    explicit Listener(bool stop) : stop(stop) {}
    void EventNotify(const CameraEvent& event) { seen.push_back(event.type); }
    // Static callback: it records the event and returns the listener's stop flag, and a true
    // result keeps later listeners from seeing the event.
    static bool Stop(void* object, const CameraEvent& event) {
        Listener* listener = static_cast<Listener*>(object);
        listener->EventNotify(event);
        return listener->stop;
    }
    bool stop;
    std::vector<int> seen;
};

} // namespace

TEST_F(Surface, CameraStatusGrowsTheListWithDefaults) {
    camera_t camera = Camera(7, 3, "Side");
    Event(BROADCAST_CameraStatus)->AddData(FIELD_Camera, &camera, CAMERA_RecordSize, 1);
    // A status for index 3 grows the list to four entries, and the gaps at indexes 0 to 2 are
    // default records with number -1.
    Deliver();
    ASSERT_EQ(surface.GetNumCameras(), 4u);
    EXPECT_EQ(surface.GetCamera(1).id.number, -1);
    EXPECT_STREQ(surface.GetCamera(3).name.text, "Side");
    EXPECT_EQ(stringid_reference_count(camera.name),
              3);                                  // the record's, the surface's, the dictionary's
    EXPECT_EQ(surface.GetCamera(9).id.number, -1); // lookups never grow the list
    EXPECT_EQ(surface.GetNumCameras(), 4u);

    // A status with no cameras empties the list and the settings and resets the active one.
    surface.activeCamera = camera.id;
    // An empty status drops the surface's copy, so the name's reference count falls from 3 to 2.
    Event(BROADCAST_Status)->AddData(FIELD_Camera, nullptr, CAMERA_RecordSize, 0);
    Deliver();
    EXPECT_EQ(surface.GetNumCameras(), 0u);
    EXPECT_EQ(surface.activeCamera.number, -1);
    EXPECT_EQ(stringid_reference_count(camera.name), 2);
    camera_record_release(camera);
}

TEST_F(Surface, AbsurdIndexesAreIgnored) {
    camera_t camera = Camera(1, 5000000, "Far");
    Event(BROADCAST_CameraStatus)->AddData(FIELD_Camera, &camera, CAMERA_RecordSize, 1);
    // An index of 5000000 is ignored, as are the photo ids -5 and 2000000000.
    Deliver();
    EXPECT_EQ(surface.GetNumCameras(), 0u);
    photo_t photo;
    photo_record_clear(photo);
    for (photoid_t id : {-5, 2000000000}) {
        photo.id = id;
        Event(BROADCAST_PhotoStatus)->AddData(FIELD_Photo, &photo, PHOTO_RecordSize, 1);
        Deliver();
    }
    EXPECT_EQ(surface.GetNumPhotos(), 0u);
    // Wrong element sizes are ignored as well.
    Event(BROADCAST_CameraStatus)->AddData(FIELD_Camera, &camera, 112, 1);
    Deliver();
    EXPECT_EQ(surface.GetNumCameras(), 0u);
    camera_record_release(camera);
}

TEST_F(Surface, PhotoTakenSetsTheActivePhotoBeforeItsRecord) {
    photoid_t id = 4;
    MessageEncoder* e = Event(BROADCAST_PhotoTaken);
    e->AddData(FIELD_PhotoId, &id, sizeof(id), 1);
    e->AddField(FIELD_SequenceNum, 12);
    // The active photo becomes 4 at once, although no record for photo 4 exists yet.
    Deliver();
    EXPECT_EQ(surface.activePhoto, 4);
    EXPECT_EQ(surface.GetActivePhoto().id, -1); // the default until the record arrives
    EXPECT_TRUE(surface.GetActivePhoto().filenameValid);
}

TEST_F(Surface, PropertyStatusReplacesRecordAndList) {
    camera_t camera = Camera(0, 0, "Main");
    Event(BROADCAST_CameraStatus)->AddData(FIELD_Camera, &camera, CAMERA_RecordSize, 1);
    Deliver();
    stringid_t names[2];
    stringid_resolve(names[0], string_make("Disk"));
    stringid_resolve(names[1], string_make("Card"));
    uint32_t type = CameraProperty::Storage;
    // Version 5 is checked below, and value 1 picks "Card", the second name in the range.
    property_value_t property{1, true, 5, 2};
    MessageEncoder* e = Event(BROADCAST_PropertyStatus);
    e->AddData(FIELD_CameraId, &camera.id, sizeof(cameraid_t), 1);
    e->AddData(FIELD_PropertyType, &type, 4, 1);
    e->AddData(FIELD_Property, &property, PROPERTY_RecordSize, 1);
    e->AddData(FIELD_PropertyRange, names, STRINGID_HandleSize, 2);
    Deliver();
    const CameraSettings* settings = surface.GetSettings(0);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->GetProperty(CameraProperty::Storage).version, 5u);
    EXPECT_EQ(std::string(settings->GetValueName(CameraProperty::Storage).text), "Card");

    // The settings pointer taken above is still used after this event, so the surface updates the
    // same settings object in place.
    e = Event(BROADCAST_PropertyStatus); // an empty list empties it
    e->AddData(FIELD_CameraId, &camera.id, sizeof(cameraid_t), 1);
    e->AddData(FIELD_PropertyType, &type, 4, 1);
    e->AddData(FIELD_PropertyRange, nullptr, STRINGID_HandleSize, 0);
    Deliver();
    EXPECT_TRUE(settings->GetRange(CameraProperty::Storage).names.empty());

    cameraid_t unknown{3, 3}; // a camera the surface does not know: dropped
    e = Event(BROADCAST_PropertyStatus);
    e->AddData(FIELD_CameraId, &unknown, sizeof(cameraid_t), 1);
    e->AddData(FIELD_PropertyType, &type, 4, 1);
    // The surface neither creates nor stores anything for an unknown camera, so the list keeps one
    // camera.
    Deliver();
    EXPECT_EQ(surface.GetNumCameras(), 1u);
    for (stringid_t& n : names)
        stringid_remove_reference(n);
    camera_record_release(camera);
}

TEST_F(Surface, ListenersInOrderUntilOneStops) {
    Listener first(false), stopper(true), hidden(false);
    surface.AddListener(&first, &Listener::Stop);
    surface.AddListener(&stopper, &Listener::Stop);
    surface.AddListener(&hidden, &Listener::Stop);
    Event(BROADCAST_Information)->AddField(FIELD_Text, "hello");
    // Listeners run in the order they were added. The stopper sees the event and returns true, so
    // the third listener never does.
    Deliver();
    EXPECT_EQ(first.seen, (std::vector<int>{BROADCAST_Information}));
    EXPECT_EQ(stopper.seen.size(), 1u);
    EXPECT_TRUE(hidden.seen.empty());
    // The router calls EventNotify and lets later listeners see the event.
    Listener routed(false);
    surface.RemoveListener(&stopper);
    // Added without a callback, this listener is reached through the router, and unlike the
    // stopper it lets the event pass on to the listener after it.
    surface.AddListener(&routed);
    Event(BROADCAST_Information)->AddField(FIELD_Text, "again");
    Deliver();
    EXPECT_EQ(routed.seen.size(), 1u);
    EXPECT_EQ(hidden.seen.size(), 1u);
}
