// The camera database: cameras added by serial, renamed to their stored names, edited
// names kept over reloads, changes to the file noticed to the nanosecond, damaged files
// kept aside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "app_fixture.h"
#include "core/camera_database.h"

using namespace velk;
using namespace velk::fennick;
using namespace velk::test_support;

namespace {

// Collects what the database asks of the controller.
struct Requests {
    // Each rename request is kept as "<camera number>: <name>", for example "0: Left", so tests
    // can compare whole vectors.
    std::vector<std::string> renamed; // "camera number: name"
    std::vector<std::string> named;   // "serial: name"
    // The handler's user pointer is this object, so the Requests must outlive every call made
    // through the handler; the lambdas capture nothing and cast the pointer back.
    camera_database_handler_t handler() {
        camera_database_handler_t h;
        h.user = this;
        h.edit_name = [](void* user, const camera_t& camera, const stringid_t&, string_t name) {
            static_cast<Requests*>(user)->renamed.push_back(std::to_string(camera.id.number) +
                                                            ": " + to_std(name));
        };
        h.set_name = [](void* user, const stringid_t& serial, string_t name) {
            static_cast<Requests*>(user)->named.push_back(std::string(serial.text) + ": " +
                                                          to_std(name));
        };
        return h;
    }
};

// Each test starts with an initialised database and a file name in the test's own data folder;
// TearDown drops the cameras' references and releases the table.
class CameraDatabase : public AppFilesTest {
  protected:
    void SetUp() override {
        AppFilesTest::SetUp();
        ASSERT_TRUE(camera_database_initialise());
        filename_initialise(file);
        filename_set(file, view(DataFolder() + "/fennick_db.json"));
    }
    void TearDown() override {
        // Each stringid resolved in AddCamera holds a reference, and every one is dropped here so
        // that no reference count stays raised after the test.
        for (camera_t& camera : cameras)
            for (stringid_t* id : {&camera.name, &camera.make, &camera.model, &camera.serial})
                stringid_remove_reference(*id);
        camera_database_release();
        filename_release(file);
        AppFilesTest::TearDown();
    }

    // The make is always Nikon, and an empty serial still resolves, which gives a camera the
    // database leaves out.
    void AddCamera(int number, const char* name, const char* model, const char* serial) {
        camera_t camera{};
        camera.id.number = number;
        stringid_resolve(camera.name, string_make(name));
        stringid_resolve(camera.make, string_make("Nikon"));
        stringid_resolve(camera.model, string_make(model));
        stringid_resolve(camera.serial, string_make(serial));
        cameras.push_back(camera);
    }

    // Resolves the serial only to look it up and drops that reference straight away, so any count
    // a test checks is unchanged; "(none)" is returned when there is no entry.
    std::string NameOf(const char* serial) {
        stringid_t id;
        stringid_resolve(id, string_make(serial));
        const camera_database_entry_t* entry = camera_database_find(id);
        stringid_remove_reference(id);
        return entry != nullptr ? to_std(entry->name.view) : "(none)";
    }

    // Creates the data folder first, because the fixture makes only the root folder.
    void WriteFile(const std::string& text) {
        std::filesystem::create_directories(DataFolder());
        write_text(to_std(file.full_name.view), text);
    }

    std::string Path() const { return to_std(file.full_name.view); }

    filename_t file;
    std::vector<camera_t> cameras;
    Requests requests;
};

} // namespace

TEST_F(CameraDatabase, AddsCamerasByUniqueSerialAndReadsThemBack) {
    AddCamera(0, "D800", "D800", "3001");
    AddCamera(1, "D800", "D800", "3002");
    AddCamera(2, "No serial", "D70", "");
    // The serial's reference count before the database has taken any, so the checks at the end can
    // see exactly one reference added and then given back.
    const int outside = stringid_reference_count(cameras[0].serial);
    version_t before = camera_database_version();
    EXPECT_TRUE(camera_database_scan(file, cameras, requests.handler()));
    // Two, not three, because the camera with an empty serial is never added.
    EXPECT_EQ(camera_database_count(), 2u);
    EXPECT_FALSE(version_equal(before, camera_database_version()));
    EXPECT_TRUE(log.Contains("Added new camera to database: 3002 D800")) << log.Text();
    before = camera_database_version();
    EXPECT_FALSE(camera_database_scan(file, cameras, requests.handler())) << "nothing new";
    // The version moves only when the table changes, so a scan that adds nothing leaves it equal.
    EXPECT_TRUE(version_equal(before, camera_database_version()));
    EXPECT_TRUE(requests.renamed.empty());

    ASSERT_TRUE(camera_database_save(file));
    std::string text = read_text(Path());
    // Checks the layout as text, with two-space indents and serial_number first; only the prefix
    // 300 is matched because either serial may come first.
    EXPECT_NE(text.find("{\n  \"cameras\": [\n    {\n      \"serial_number\": \"300"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"name\": \"D800\",\n      \"model\": \"D800\",\n      "
                        "\"manufacturer\": \"Nikon\"\n"),
              std::string::npos)
        << text;

    // The table is released and initialised again, which shows that a load alone brings both
    // entries back from the saved file.
    camera_database_release();
    ASSERT_TRUE(camera_database_initialise());
    ASSERT_TRUE(camera_database_load(file));
    EXPECT_EQ(camera_database_count(), 2u);
    EXPECT_EQ(NameOf("3001"), "D800");
    // The commit sends one set_name for each entry with a non-empty name, here the two D800
    // entries, giving two requests.
    camera_database_commit(requests.handler());
    EXPECT_EQ(requests.named.size(), 2u);

    // The table holds one reference per serial and gives it back.
    EXPECT_EQ(stringid_reference_count(cameras[0].serial), outside + 1);
    camera_database_release();
    EXPECT_EQ(stringid_reference_count(cameras[0].serial), outside);
    EXPECT_EQ(stringid_reference_count(cameras[1].serial), outside);
    // Initialised again because TearDown releases the database.
    ASSERT_TRUE(camera_database_initialise());
}

TEST_F(CameraDatabase, StoredNamesRenameCamerasButAnEmptyOneNever) {
    // Of the five entries, only the first three are objects with serials, so three are kept; an
    // empty or missing name never renames a camera.
    WriteFile(R"({ "cameras": [
        { "serial_number": "3001", "name": "Left", "model": "D800", "manufacturer": "Nikon" },
        { "serial_number": "3002", "name": "", "model": "D800", "manufacturer": "Nikon" },
        { "serial_number": "3003", "model": "D800" },
        { "name": "No serial" }, "not an object" ] })");
    AddCamera(0, "D800", "D800", "3001");
    AddCamera(1, "D800", "D800", "3002");
    AddCamera(2, "D800", "D800", "3003");
    // The scan returns false even though camera 0 is renamed, just as in the repeated scan of the
    // first test.
    EXPECT_FALSE(camera_database_scan(file, cameras, requests.handler()));
    EXPECT_EQ(camera_database_count(), 3u);
    EXPECT_EQ(requests.renamed, std::vector<std::string>{"0: Left"});
    EXPECT_TRUE(log.Contains("Updating camera name to match database: 3001, D800 -> Left"));
    // Only names that say something are sent to the camera service.
    camera_database_commit(requests.handler());
    EXPECT_EQ(requests.named, std::vector<std::string>{"3001: Left"});
    EXPECT_TRUE(log.Contains("Camera database commited"));
}

TEST_F(CameraDatabase, AnEditedNameSurvivesAReloadAndIsSaved) {
    AddCamera(4, "D800", "D800", "3001");
    // Scanned and saved so the file holds the camera's own name before the edit.
    camera_database_scan(file, cameras, requests.handler());
    ASSERT_TRUE(camera_database_save(file));
    EXPECT_TRUE(camera_database_edit_name(cameras[0].serial, string_make("Top"), cameras,
                                          requests.handler()));
    EXPECT_EQ(requests.renamed, std::vector<std::string>{"4: Top"});
    stringid_t unknown;
    stringid_resolve(unknown, string_make("9999"));
    // A serial that the table does not hold is refused.
    EXPECT_FALSE(camera_database_edit_name(unknown, string_make("X"), cameras, requests.handler()));
    stringid_remove_reference(unknown);

    // Another instance writes the old name and a camera of its own.
    WriteFile(R"({ "cameras": [
        { "serial_number": "3001", "name": "D800", "model": "D800", "manufacturer": "Nikon" },
        { "serial_number": "7001", "name": "Other", "model": "Z6", "manufacturer": "Nikon" } ] })");
    // The save merges with the file the other writer changed: the edited name Top wins over the
    // file's D800, and the other writer's camera 7001 is kept.
    ASSERT_TRUE(camera_database_save(file));
    EXPECT_EQ(NameOf("3001"), "Top");
    EXPECT_EQ(NameOf("7001"), "Other");
    std::string text = read_text(Path());
    EXPECT_NE(text.find("\"name\": \"Top\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\": \"Other\""), std::string::npos) << text;

    // Clearing a name never renames the camera to nothing.
    requests.renamed.clear();
    EXPECT_TRUE(
        camera_database_edit_name(cameras[0].serial, string_t{}, cameras, requests.handler()));
    EXPECT_TRUE(requests.renamed.empty());
    // A later scan does not bring the cleared name back as a rename either.
    EXPECT_FALSE(camera_database_scan(file, cameras, requests.handler()));
    EXPECT_TRUE(requests.renamed.empty());
}

TEST_F(CameraDatabase, AChangeWithinTheSameSecondIsNoticed) {
    const char* first = R"({ "cameras": [ { "serial_number": "1", "name": "A" } ] })";
    WriteFile(first);
    ASSERT_TRUE(camera_database_load(file));
    struct stat loaded;
    ASSERT_EQ(stat(Path().c_str(), &loaded), 0);

    // Unchanged: not read again.
    log.Clear();
    EXPECT_TRUE(camera_database_load(file));
    EXPECT_FALSE(log.Contains("Camera database loaded from")) << log.Text();

    // The second case sets the same time as the first, so only the text's length, CC against B,
    // can tell the load that the file changed.
    struct Case {
        const char* name;
        const char* text;
        long nanoseconds; // added to the first file's modification time
        const char* expected;
    } cases[] = {
        {"same second, other nanoseconds",
         R"({ "cameras": [ { "serial_number": "1", "name": "B" } ] })", 1, "B"},
        {"the same time to the nanosecond, other size",
         R"({ "cameras": [ { "serial_number": "1", "name": "CC" } ] })", 1, "CC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.text);
        // Keeps the access time and sets the modification time to the first load's second plus
        // some nanoseconds, wrapping at a full second, so only sub-second precision tells the
        // writes apart.
        timespec times[2] = {loaded.st_atim, loaded.st_mtim};
        times[1].tv_nsec = (times[1].tv_nsec + c.nanoseconds) % 1000000000;
        ASSERT_EQ(utimensat(AT_FDCWD, Path().c_str(), times, 0), 0);
        EXPECT_TRUE(camera_database_load(file));
        EXPECT_EQ(NameOf("1"), c.expected);
    }
}

TEST_F(CameraDatabase, ADamagedFileIsKeptAsideAndAnEmptyTableWritesNothing) {
    // Saving an empty table succeeds but creates no file, so the following load finds nothing and
    // warns.
    EXPECT_TRUE(camera_database_save(file));
    EXPECT_FALSE(std::filesystem::exists(Path())) << "an empty table writes nothing";
    EXPECT_FALSE(camera_database_load(file));
    EXPECT_TRUE(log.Contains("WARNING] Unable to load camera database"));

    const std::string damaged = "{ \"cameras\": [ { \"serial_number\": \"1\", \"na";
    WriteFile(damaged);
    AddCamera(0, "D800", "D800", "3001");
    // The damaged file is found during the scan and renamed to <path>.bad with its bytes
    // unchanged, and the table still takes the new camera.
    camera_database_scan(file, cameras, requests.handler());
    EXPECT_TRUE(log.Contains("ERROR] Camera database " + Path() +
                             " is not valid JSON; it is "
                             "kept as " +
                             Path() + ".bad"))
        << log.Text();
    EXPECT_EQ(read_text(Path() + ".bad"), damaged);
    ASSERT_TRUE(camera_database_save(file));
    EXPECT_NE(read_text(Path()).find("3001"), std::string::npos);
    // The save writes a new file beside the kept one and leaves the .bad copy untouched.
    EXPECT_EQ(read_text(Path() + ".bad"), damaged);

    // With no name left to keep it under, a damaged file is not saved over.
    for (int n = 2; n < 100; ++n)
        write_text(Path() + ".bad" + std::to_string(n), "older");
    // .bad already holds the first damaged file and .bad2 to .bad99 are taken, so this one has
    // nowhere to be kept.
    WriteFile(damaged);
    // Saving would overwrite the damaged file, so the save fails and leaves those bytes in place.
    EXPECT_FALSE(camera_database_save(file));
    EXPECT_TRUE(log.Contains("ERROR] Failed to save camera database")) << log.Text();
    EXPECT_EQ(read_text(Path()), damaged);
}
