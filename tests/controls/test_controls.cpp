// The camera controls, the photo list and the presets with the controller and three
// simulated cameras on a private Xvfb display: the camera list and its "Multiple Cameras"
// row, battery texts, property lists that follow their versions, photo rows for late ids,
// the photo actions, presets; and one walk through the window as a user drives it.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "controller_environment.h"
#include "display/logic_display_host.h"
#include "gl_harness.h"
#include "ui/camera_controls.h"
#include "ui/display_widget.h"
#include "ui/gl_widget.h"
#include "ui/main_window.h"
#include "ui/photo_list.h"
#include "ui/preset_controls.h"
#include "ui/resources.h"
#include "ui/utilities.h"

using namespace velk;
using namespace velk::fennick;

namespace {

// Same 20 second default as the controller tests; the PTP and EOS shots below pass 30 seconds.
bool wait_for(const std::function<bool()>& done, int milliseconds = 20000) {
    return test_support::qt_wait_for(done, milliseconds);
}

// Texts in display order, including the empty text of a separator row.
QStringList rows_of(const QComboBox* combo) {
    QStringList rows;
    for (int i = 0; i < combo->count(); ++i)
        rows << combo->itemText(i);
    return rows;
}

// Picks a row as a user does with the keyboard, so the combo box reports it as activated.
void user_picks_next(QComboBox* combo) {
    // sendEvent delivers the key press synchronously, so the combo box has moved one row down by
    // the time this returns.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(combo, &press);
}

// Unlike the controller tests, the controller starts in SetUp; SetUp runs after construction, so
// the Switches and Cameras overrides of the PTP and EOS subclasses take effect.
class ControlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(
            test_support::controller_environment_open(folder.path().toStdString(), options));
        // The resources exist before any widget is built from them and are released only after the
        // widgets are gone.
        resources = std::make_unique<Resources>();
        logic = test_support::controller_start(options, Switches(), Cameras());
        ASSERT_NE(logic, nullptr);
    }
    void TearDown() override {
        // The window and the display host are built on the controller, so they go before it; the
        // environment closes last, once the controller is gone.
        window.reset();
        host.reset();
        logic.reset();
        resources.reset();
        test_support::controller_environment_close(options);
    }
    // Three simulated cameras serving image files.
    virtual camera_switches_t Switches() { return test_support::simulated_cameras(); }
    virtual size_t Cameras() { return 3; }
    CameraDataSurface& Surface() { return logic->Surface(); }
    // Uses the same label function as the camera list, so labels here can be compared with the
    // combo box rows.
    QString Label(const camera_t& camera) {
        QString label;
        compute_camera_label(camera, label);
        return label;
    }
    // Also true when there are no cameras at all.
    bool AllConnected() {
        for (const camera_t& camera : Surface().cameras)
            if (!camera.connected)
                return false;
        return true;
    }
    // Built with the stored length rather than by searching for a terminator.
    QString PhotoFolder() {
        return QString::fromUtf8(options.photoPath.path.view.text,
                                 int(options.photoPath.path.view.length));
    }

    // QTemporaryDir removes the folder when the fixture is destroyed; SetUp checks that it was
    // created.
    QTemporaryDir folder;
    options_t options;
    std::unique_ptr<Resources> resources;
    std::unique_ptr<Logic> logic;
    std::unique_ptr<LogicDisplayHost> host;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(ControlsTest, CameraListSortsLabelsPutsMultipleCamerasOnTopAndFollowsThePickedRow) {
    CameraControls controls(*logic);
    Ui_CameraControls& ui = controls.Ui();
    QStringList labels;
    for (const camera_t& camera : Surface().cameras)
        labels << Label(camera);
    std::sort(labels.begin(), labels.end());
    QComboBox* list = ui.comboboxCameraList;
    // Five rows: "Multiple Cameras", a separator, then the three camera labels sorted.
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(list->itemText(0), QStringLiteral("Multiple Cameras"));
    EXPECT_TRUE(list->itemText(1).isEmpty()); // the separator
    EXPECT_EQ(rows_of(list).mid(2), labels);

    // The row shown and the controller agree: a camera row makes it the active camera.
    ASSERT_GE(list->currentIndex(), 2);
    EXPECT_FALSE(Surface().allCameras);
    EXPECT_EQ(Label(Surface().GetActiveCamera()), list->currentText());

    // A programmatic index change is enough; the list follows currentIndex, not only user
    // activation, so row 0 sets allCameras.
    list->setCurrentIndex(0);
    EXPECT_TRUE(Surface().allCameras);
    EXPECT_TRUE(ui.buttonConnect->isEnabled());
    EXPECT_TRUE(ui.buttonDisconnect->isEnabled());
    // A rebuild keeps "Multiple Cameras".
    controls.populateList();
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_TRUE(Surface().allCameras);

    // Row 4 is the third sorted label, since the first two rows are the header and the separator;
    // that camera is not connected, so only Connect is enabled.
    list->setCurrentIndex(4);
    EXPECT_FALSE(Surface().allCameras);
    EXPECT_EQ(Label(Surface().GetActiveCamera()), labels[2]);
    EXPECT_TRUE(ui.buttonConnect->isEnabled());
    EXPECT_FALSE(ui.buttonDisconnect->isEnabled());
    EXPECT_FALSE(ui.buttonShoot->isEnabled());
    controls.populateList();
    EXPECT_EQ(list->currentText(), labels[2]) << "a rebuild keeps the chosen camera";

    // One camera: no "Multiple Cameras" row.
    Surface().cameras[1].valid = false;
    Surface().cameras[2].valid = false;
    controls.populateList();
    EXPECT_EQ(rows_of(list), QStringList{Label(Surface().cameras[0])});
    EXPECT_FALSE(Surface().allCameras);
    // None: nothing to connect.
    Surface().cameras[0].valid = false;
    controls.populateList();
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(ui.buttonConnect->isEnabled());
    EXPECT_FALSE(ui.buttonDisconnect->isEnabled());
    // Every camera is made valid again after the checks.
    for (camera_t& camera : Surface().cameras)
        camera.valid = true;
}

// Levels above 1 read as A/C, and a negative level or a disconnected camera read as unknown. The
// text is the level rounded to a whole percent: 0.899 gives 90 % and 0.094 gives 9 %. The icon
// bands pinned here are full at 0.899 and 1.0, plain at 0.35, low at 0.34 and 0.1, and empty at
// 0.094 and 0.
TEST_F(ControlsTest, BatteryTextsAndPicturesRoundTheLevel) {
    struct {
        bool connected;
        float level;
        const char* text;
        const char* icon;
    } const cases[] = {
        {true, 2.0f, "A/C", "battery-plug"},        {true, 0.35f, "35 %", "battery"},
        {true, -1.0f, "?", "battery--exclamation"}, {false, 0.8f, "?", "battery--exclamation"},
        {true, 1.0f, "100 %", "battery-full"},      {true, 0.899f, "90 %", "battery-full"},
        {true, 0.34f, "34 %", "battery-low"},       {true, 0.1f, "10 %", "battery-low"},
        {true, 0.094f, "9 %", "battery-empty"},     {true, 0.0f, "0 %", "battery-empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.connected << " " << c.level);
        EXPECT_EQ(CameraControls::BatteryText(c.connected, c.level), QString::fromLatin1(c.text));
        EXPECT_EQ(CameraControls::BatteryIcon(c.connected, c.level),
                  QStringLiteral(":/icons/%1.png").arg(QString::fromLatin1(c.icon)));
        // A null pixmap would mean the icon path is not in the compiled resources.
        EXPECT_FALSE(QPixmap(CameraControls::BatteryIcon(c.connected, c.level)).isNull());
    }

    // The panel shows the active camera's level.
    CameraControls controls(*logic);
    // The active camera's index selects its record; setting connected and batteryLevel directly,
    // then calling updateControls, shows that the panel reads them from the surface.
    camera_t& camera = Surface().cameras[Surface().activeCamera.index];
    camera.connected = true;
    camera.batteryLevel = 0.35f;
    controls.updateControls();
    EXPECT_EQ(controls.Ui().labelBatteryText->text(), QStringLiteral("35 %"));
    EXPECT_EQ(controls.Ui().labelBatteryIcon->pixmap().toImage(),
              QPixmap(QStringLiteral(":/icons/battery.png")).toImage());
    // The camera is marked disconnected again after the check.
    camera.connected = false;
}

TEST_F(ControlsTest, PropertyListsReselectOnANewValueAndRebuildOnANewList) {
    CameraControls controls(*logic);
    QComboBox* aperture = controls.Ui().comboboxAperture;
    EXPECT_EQ(aperture->count(), 0);
    EXPECT_FALSE(aperture->isEnabled());

    // Only the active camera connects; its simulated aperture list has four values, with the first
    // selected.
    logic->handleConnect(); // the active camera only
    ASSERT_TRUE(wait_for([&] { return aperture->count() == 4 && aperture->isEnabled(); }));
    EXPECT_EQ(rows_of(aperture), (QStringList{"4.5", "5", "5.5", "6"}));
    EXPECT_EQ(aperture->currentIndex(), 0);
    EXPECT_EQ(controls.Ui().comboboxStorage->currentText(), QStringLiteral("Disk"));
    EXPECT_FALSE(controls.Ui().comboboxProgramMode->currentText().isEmpty());
    EXPECT_TRUE(controls.Ui().buttonShoot->isEnabled());
    EXPECT_FALSE(controls.Ui().buttonConnect->isEnabled());

    // Counting removed rows tells a rebuild of the box, which clears it, from a plain re-selection
    // of a row.
    int removed = 0;
    QObject::connect(aperture->model(), &QAbstractItemModel::rowsRemoved,
                     [&removed] { ++removed; });
    // Index 2 of the list is "5.5", which the later rebuild must keep.
    logic->handleAperture(2);
    ASSERT_TRUE(wait_for([&] { return aperture->currentIndex() == 2; }));
    EXPECT_EQ(removed, 0) << "a new value only re-selects the row";

    // A new value list rebuilds the box and keeps the value.
    const camera_t& camera = Surface().GetActiveCamera();
    CameraSettings* settings = Surface().settings[camera.id.index];
    // Adding a value does not rebuild the box by itself; raising rangeVersion is what marks the
    // list as changed for updateProperties.
    settings->AddValue(CameraProperty::Aperture, "8", 8);
    ++settings->GetProperty(CameraProperty::Aperture).rangeVersion;
    controls.updateProperties();
    EXPECT_GT(removed, 0);
    EXPECT_EQ(rows_of(aperture), (QStringList{"4.5", "5", "5.5", "6", "8"}));
    EXPECT_EQ(aperture->currentText(), QStringLiteral("5.5"));

    // A value out of the list's range leaves the selection alone; an invalid property
    // disables the box.
    property_value_t& value = settings->GetProperty(CameraProperty::Aperture);
    // Each change raises version, because the controls only look at a property again when its
    // version moves; 99 lies outside the five-entry list, so the selection stays on "5.5".
    value.value = 99;
    ++value.version;
    controls.updateProperties();
    EXPECT_EQ(aperture->currentText(), QStringLiteral("5.5"));
    value.valid = false;
    ++value.version;
    controls.updateProperties();
    EXPECT_FALSE(aperture->isEnabled());
}

TEST_F(ControlsTest, PhotoRowsFollowIdsWithPlaceholdersAndHiddenDeletedRows) {
    PhotoList list(*logic);
    // Builds a cleared photo record with the given id, name and flags and hands it straight to the
    // list, as a controller update would.
    auto status = [&](photoid_t id, const char* name, bool downloaded, bool deleted) {
        photo_t photo;
        photo_record_clear(photo);
        photo.id = id;
        photo.name = stringid_t{name, uint32_t(strlen(name))};
        photo.downloaded = downloaded;
        photo.deleted = deleted;
        list.handlePhotoUpdated(photo);
    };
    // A negative id adds no row.
    status(-1, "nothing", false, false);
    EXPECT_EQ(list.count(), 0);
    // Id 2 adds placeholder rows "unknown" for ids 0 and 1, so row numbers stay equal to ids, and
    // selects the new row.
    status(2, "two.jpg", false, false);
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("unknown"));
    EXPECT_EQ(list.item(2)->text(), QStringLiteral("two.jpg"));
    EXPECT_EQ(list.currentRow(), 2);
    // Id 5 fills ids 3 and 4 with placeholders; the row keeps its id in UserRole, and named rows
    // can be edited.
    status(5, "five.jpg", true, false);
    ASSERT_EQ(list.count(), 6);
    EXPECT_EQ(list.item(3)->text(), QStringLiteral("unknown"));
    EXPECT_EQ(list.item(4)->text(), QStringLiteral("unknown"));
    EXPECT_EQ(list.item(5)->text(), QStringLiteral("five.jpg"));
    EXPECT_EQ(list.item(5)->data(Qt::UserRole).toInt(), 5);
    EXPECT_TRUE(list.item(5)->flags() & Qt::ItemIsEditable);
    // A deleted photo keeps its row, hidden, so the rows of later ids do not shift.
    status(2, "two.jpg", false, true);
    EXPECT_EQ(list.count(), 6);
    EXPECT_TRUE(list.item(2)->isHidden());
    // Id 1073741824 adds no rows.
    status(1 << 30, "far.jpg", false, false); // damage, not a million rows
    EXPECT_EQ(list.count(), 6);

    // The actions follow the active photo's state.
    struct {
        bool valid, downloaded, deleted, video;
        bool download, reshoot, view, rename;
    } const cases[] = {
        {false, false, false, false, false, false, false, false},
        {true, false, true, false, false, false, false, false},
        {true, true, false, false, false, true, true, true},
        {true, true, false, true, false, false, false, true},
        {true, false, false, false, true, true, false, true},
        {true, false, false, true, true, false, false, true},
    };
    // The photo added at index 0 is made the active one, and each case rewrites its flags in place
    // before updateControls.
    photo_t* photo = Surface().AddPhoto(0);
    ASSERT_NE(photo, nullptr);
    Surface().activePhoto = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.valid << c.downloaded << c.deleted << c.video);
        photo->id = 0;
        photo->valid = c.valid;
        photo->downloaded = c.downloaded;
        photo->deleted = c.deleted;
        photo->video = c.video;
        list.updateControls();
        EXPECT_EQ(list.actionDownload->isEnabled(), c.download);
        EXPECT_EQ(list.actionReshoot->isEnabled(), c.reshoot);
        EXPECT_EQ(list.actionView->isEnabled(), c.view);
        EXPECT_EQ(list.actionEdit->isEnabled(), c.view);
        EXPECT_EQ(list.actionRename->isEnabled(), c.rename);
        EXPECT_EQ(list.actionDelete->isEnabled(), c.rename);
        EXPECT_EQ(list.actionRollback->isEnabled(), c.rename);
        EXPECT_TRUE(list.actionBrowse->isEnabled());
        EXPECT_TRUE(list.actionDownloadAll->isEnabled());
    }
    photo->valid = false;
    QStringList texts;
    // Nine actions, in the order of the context menu, each with an icon.
    for (QAction* action : list.actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Download", "Reshoot with same name", "View", "Rename", "Delete",
                                  "Open in editor", "Browse to folder", "Download all photos",
                                  "Delete and rollback"}));
    for (QAction* action : list.actions())
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
}

TEST_F(ControlsTest, PresetsNeedTwoToChooseAndTheUniqueTagIsStored) {
    PresetControls presets(*logic);
    // The preset box is disabled with no presets and with one; it only becomes a choice with two.
    EXPECT_FALSE(presets.comboOptionsPreset->isEnabled());
    EXPECT_EQ(presets.comboOptionsPreset->count(), 0);

    std::string first = (folder.path() + "/first").toStdString();
    std::string second = (folder.path() + "/second").toStdString();
    // The photo path is set before each preset is added, so each preset stores its own path, and
    // activating "Studio" brings the first path back.
    pathname_set(options.photoPath, string_make(first.c_str()));
    options_add_preset(options, string_make("Studio"));
    presets.populate();
    EXPECT_FALSE(presets.comboOptionsPreset->isEnabled()) << "a single preset";
    pathname_set(options.photoPath, string_make(second.c_str()));
    options_add_preset(options, string_make("Field"));
    presets.populate();
    EXPECT_TRUE(presets.comboOptionsPreset->isEnabled());
    EXPECT_EQ(rows_of(presets.comboOptionsPreset), (QStringList{"Studio", "Field"}));
    // The newest preset is the selected one.
    EXPECT_EQ(presets.comboOptionsPreset->currentIndex(), 1);

    // Activation applies the preset at once, so presetIndex and photoPath change before this
    // returns; the box only moves to row 0 once the controller's update comes back through the
    // event loop.
    presets.optionsPresetActivated(0);
    EXPECT_EQ(options.presetIndex, 0);
    EXPECT_EQ(std::string(options.photoPath.path.view.text), first);
    ASSERT_TRUE(wait_for([&] { return presets.comboOptionsPreset->currentIndex() == 0; }))
        << "the controller's optionsUpdated refreshes the panel";

    // Typing writes into options.uniqueTag at once, with no further step.
    presets.textUniqueTag->setText(QStringLiteral("shoot-42"));
    EXPECT_STREQ(options.uniqueTag.view.text, "shoot-42");
    // The refresh that follows keeps what was typed.
    ASSERT_TRUE(wait_for([&] { return logic->Options().version.version > 0; }));
    presets.populate();
    EXPECT_EQ(presets.textUniqueTag->text(), QStringLiteral("shoot-42"));
}

TEST_F(ControlsTest, AUserConnectsAllChangesOneApertureShootsAllRenamesAndDeletes) {
    // The display host is created before the window that shows it.
    host = std::make_unique<LogicDisplayHost>(*logic);
    window = std::make_unique<MainWindow>(*logic);
    window->resize(1200, 900);
    window->QMainWindow::show();
    // The GL widget has a device only once the window is really shown and its GL context is set
    // up, so the test waits for it.
    ASSERT_TRUE(wait_for([this] { return window->Display()->GetGLWidget().Device() != nullptr; }));
    CameraControls& controls = *window->Controls();
    Ui_CameraControls& ui = controls.Ui();
    PhotoList& photos = *window->Photos();

    // Detect, then connect every camera.
    ui.buttonRefreshList->click();
    ASSERT_TRUE(wait_for([&] { return ui.comboboxCameraList->count() == 5; }));
    ui.comboboxCameraList->setCurrentIndex(0);
    ui.buttonConnect->click();
    ASSERT_TRUE(wait_for([&] { return AllConnected(); }));
    ASSERT_TRUE(wait_for([&] { return ui.comboboxAperture->count() == 4; }));
    EXPECT_TRUE(ui.buttonDisconnect->isEnabled());
    // Looking for more cameras keeps these connected and keeps the user's choice.
    ui.buttonRefreshList->click();
    ASSERT_TRUE(wait_for([&] { return logic->Surface().GetActiveCamera().valid; }));
    wait_for([] { return false; }, 200);
    EXPECT_TRUE(AllConnected());
    EXPECT_EQ(ui.comboboxCameraList->currentIndex(), 0);
    EXPECT_TRUE(Surface().allCameras);

    // The aperture of the last camera in the list only.
    ui.comboboxCameraList->setCurrentIndex(4);
    const cameraid_t chosen = Surface().activeCamera;
    ASSERT_TRUE(wait_for([&] { return ui.comboboxAperture->count() == 4; }));
    ui.comboboxAperture->setFocus();
    // One Key_Down from row 0 picks row 1, "5", so aperture value 1 reaches only the chosen camera
    // while every other camera stays at 0.
    user_picks_next(ui.comboboxAperture);
    auto aperture_of = [&](uint32_t index) {
        return Surface().GetSettings(long(index))->GetProperty(CameraProperty::Aperture).value;
    };
    ASSERT_TRUE(wait_for([&] { return aperture_of(chosen.index) == 1; }));
    for (const camera_t& camera : Surface().cameras) {
        if (!(camera.id == chosen)) {
            EXPECT_EQ(aperture_of(camera.id.index), 0u) << Label(camera).toStdString();
        }
    }
    EXPECT_EQ(ui.comboboxAperture->currentText(), QStringLiteral("5"));

    // Shoot with every camera: three photos land on disk and in the list.
    ui.comboboxCameraList->setCurrentIndex(0);
    ui.buttonShoot->click();
    ASSERT_TRUE(wait_for([&] {
        if (photos.count() < 3)
            return false;
        for (int i = 0; i < 3; ++i)
            if (!Surface().GetPhoto(i).downloaded)
                return false;
        return true;
    }));
    for (int i = 0; i < 3; ++i) {
        const photo_t& photo = Surface().GetPhoto(i);
        EXPECT_TRUE(QFileInfo::exists(QString::fromUtf8(photo.filename.text))) << i;
        EXPECT_EQ(photos.item(i)->text(), QString::fromUtf8(photo.name.text));
    }

    // The window after the shot, for a look: fennick_controls_shot.png in the temporary folder.
    wait_for([] { return false; }, 500);
    window->grab().toImage().save(
        QDir::temp().filePath(QStringLiteral("fennick_controls_shot.png")));
    // Rename photo 0 from its context menu, typing the name into the row.
    photos.setCurrentRow(0);
    EXPECT_EQ(Surface().activePhoto, 0);
    EXPECT_TRUE(photos.actionRename->isEnabled());
    QString before = QString::fromUtf8(Surface().GetPhoto(0).filename.text);
    // The action opens an inline editor whose QLineEdit appears later, so it is waited for;
    // selecting everything and inserting replaces the whole name, and Return commits it.
    photos.actionRename->trigger(); // opens the row's editor
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(wait_for([&] { return (editor = photos.findChild<QLineEdit*>()) != nullptr; }));
    editor->selectAll();
    editor->insert(QStringLiteral("walk"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    // The extension is kept after the typed name, and the file is moved within the photo folder,
    // not copied.
    ASSERT_TRUE(wait_for([&] { return photos.item(0)->text().startsWith("walk."); }));
    QString renamed = QString::fromUtf8(Surface().GetPhoto(0).filename.text);
    EXPECT_EQ(QFileInfo(renamed).dir(), QDir(PhotoFolder()));
    EXPECT_TRUE(QFileInfo::exists(renamed));
    EXPECT_FALSE(QFileInfo::exists(before));

    // Photo 1 asks for a way out of the folder, then for the same name: it neither
    // escapes nor replaces.
    photos.setCurrentRow(1);
    QString name1 = photos.item(1)->text();
    QStringList messages;
    QObject::connect(logic.get(), &Logic::statusMessage,
                     [&messages](const char* text) { messages << QString::fromUtf8(text); });
    photos.item(1)->setText(QStringLiteral("../walk"));
    EXPECT_EQ(photos.item(1)->text(), name1) << "the row shows the real name meanwhile";
    ASSERT_TRUE(wait_for([&] { return messages.join("\n").contains("Failed to rename"); }));
    EXPECT_EQ(QString::fromUtf8(Surface().GetPhoto(1).name.text), name1);
    // The contents of both files are read before the second rename, so the comparison below can
    // show that neither file was overwritten nor swapped.
    QByteArray bytes1 = [&] {
        QFile file(QString::fromUtf8(Surface().GetPhoto(1).filename.text));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QFile first(renamed);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    QByteArray bytes0 = first.readAll();
    first.close();
    // "walk" is already taken by photo 0, so photo 1 becomes "walk_1" with its extension in the
    // same folder, and both files keep their own bytes.
    photos.item(1)->setText(QStringLiteral("walk"));
    ASSERT_TRUE(wait_for([&] { return photos.item(1)->text().startsWith("walk_1."); }));
    QString second = QString::fromUtf8(Surface().GetPhoto(1).filename.text);
    EXPECT_EQ(QFileInfo(second).dir(), QDir(PhotoFolder()));
    QFile a(renamed), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), bytes0);
    EXPECT_EQ(b.readAll(), bytes1);

    // Delete photo 2 from its context menu: the row hides, later ids keep their rows.
    photos.setCurrentRow(2);
    QString third = QString::fromUtf8(Surface().GetPhoto(2).filename.text);
    photos.actionDelete->trigger();
    ASSERT_TRUE(wait_for([&] { return photos.item(2)->isHidden(); }));
    EXPECT_FALSE(QFileInfo::exists(third));
    EXPECT_EQ(photos.count(), 3);
    EXPECT_FALSE(photos.actionDelete->isEnabled());
}

namespace {

// Two simulated PTP cameras playing the built-in Nikon profiles, through the PTP engine.
class PtpControlsTest : public ControlsTest {
  protected:
    // Two simulated PTP cameras, so controller_start waits for two instead of three.
    camera_switches_t Switches() override {
        camera_switches_t switches;
        switches.simulate_ptp = 2;
        return switches;
    }
    size_t Cameras() override { return 2; }
};

} // namespace

TEST_F(PtpControlsTest, SimulatedPtpCamerasShowTheirPropertiesAndBatteryAndShootToDisk) {
    CameraControls controls(*logic);
    Ui_CameraControls& ui = controls.Ui();
    PhotoList photos(*logic);
    // Row 2 is the first of the two bodies; the wait needs real lists (more than one entry) for
    // every property and a battery text in percent.
    ASSERT_EQ(ui.comboboxCameraList->count(), 4); // Multiple Cameras, separator, two bodies
    ui.comboboxCameraList->setCurrentIndex(0);
    ui.buttonConnect->click();
    ASSERT_TRUE(wait_for([&] { return AllConnected(); }));
    ui.comboboxCameraList->setCurrentIndex(2);
    ASSERT_TRUE(wait_for([&] {
        return ui.comboboxAperture->count() > 1 && ui.comboboxShutterSpeed->count() > 1 &&
               ui.comboboxIso->count() > 1 && ui.comboboxStorage->count() > 1 &&
               ui.labelBatteryText->text().endsWith(" %");
    })) << "battery: "
        << ui.labelBatteryText->text().toStdString();
    EXPECT_TRUE(ui.comboboxAperture->isEnabled());
    EXPECT_GE(ui.comboboxAperture->currentIndex(), 0);

    // The user stores to disk, then shoots: the photo arrives in the list and on disk.
    int disk = ui.comboboxStorage->findText(QStringLiteral("Disk"));
    ASSERT_GE(disk, 0);
    ui.comboboxStorage->setCurrentIndex(disk);
    emit ui.comboboxStorage->activated(disk);
    const cameraid_t chosen = Surface().activeCamera;
    ASSERT_TRUE(wait_for([&] {
        const CameraSettings* settings = Surface().GetSettings(long(chosen.index));
        return settings != nullptr &&
               settings->GetProperty(CameraProperty::Storage).value == uint32_t(disk);
    }));
    ASSERT_TRUE(ui.buttonShoot->isEnabled());
    ui.buttonShoot->click();
    // The PTP path gets 30 seconds to deliver the photo to the list and the disk.
    ASSERT_TRUE(
        wait_for([&] { return photos.count() == 1 && Surface().GetPhoto(0).downloaded; }, 30000));
    EXPECT_TRUE(QFileInfo::exists(QString::fromUtf8(Surface().GetPhoto(0).filename.text)));
    EXPECT_EQ(photos.item(0)->text(), QString::fromUtf8(Surface().GetPhoto(0).name.text));
}

namespace {

// Two simulated Canon EOS bodies (an EOS 5D and an EOS 5D Mark III) through the EOS driver.
class EosControlsTest : public ControlsTest {
  protected:
    // Two simulated EOS bodies, so controller_start waits for two.
    camera_switches_t Switches() override {
        camera_switches_t switches;
        switches.simulate_eos = 2;
        return switches;
    }
    size_t Cameras() override { return 2; }
};

} // namespace

TEST_F(EosControlsTest, SimulatedEosBodiesShowTheirPropertiesTakeAChangeAndShoot) {
    CameraControls controls(*logic);
    Ui_CameraControls& ui = controls.Ui();
    PhotoList photos(*logic);
    ASSERT_EQ(ui.comboboxCameraList->count(), 4); // Multiple Cameras, separator, two bodies
    ui.comboboxCameraList->setCurrentIndex(0);
    ui.buttonConnect->click();
    ASSERT_TRUE(wait_for([&] { return AllConnected(); }));
    // The row label is only required to begin with the model name; an index of at least 2 places
    // it after the header and the separator.
    const int mark3 = ui.comboboxCameraList->findText(QStringLiteral("Canon EOS 5D Mark III"),
                                                      Qt::MatchStartsWith);
    ASSERT_GE(mark3, 2);
    ui.comboboxCameraList->setCurrentIndex(mark3);
    // The body is in Manual: aperture and shutter speed can be changed, and the lists are
    // the body's.
    ASSERT_TRUE(wait_for([&] {
        return ui.comboboxAperture->count() > 2 && ui.comboboxShutterSpeed->count() > 2 &&
               ui.comboboxIso->count() > 2 && ui.comboboxStorage->count() == 3;
    }));
    EXPECT_TRUE(ui.comboboxAperture->isEnabled());
    EXPECT_EQ(ui.comboboxAperture->currentText(), QStringLiteral("5.6"));
    EXPECT_EQ(ui.comboboxIso->itemText(0), QStringLiteral("AUTO"));
    EXPECT_NE(ui.comboboxIso->itemText(1), QStringLiteral("AUTO"));

    // The user picks f/8: the body takes it and reports it back.
    const int f8 = ui.comboboxAperture->findText(QStringLiteral("8"));
    ASSERT_GE(f8, 0);
    ui.comboboxAperture->setCurrentIndex(f8);
    emit ui.comboboxAperture->activated(f8);
    const cameraid_t chosen = Surface().activeCamera;
    ASSERT_TRUE(wait_for([&] {
        const CameraSettings* settings = Surface().GetSettings(long(chosen.index));
        return settings != nullptr &&
               string_equal(settings->GetValueName(CameraProperty::Aperture), string_make("8"));
    }));

    // Shoot must be enabled on the connected body; the photo must reach the list and the disk
    // within 30 seconds.
    ASSERT_TRUE(ui.buttonShoot->isEnabled());
    ui.buttonShoot->click();
    ASSERT_TRUE(
        wait_for([&] { return photos.count() == 1 && Surface().GetPhoto(0).downloaded; }, 30000));
    EXPECT_TRUE(QFileInfo::exists(QString::fromUtf8(Surface().GetPhoto(0).filename.text)));
}
