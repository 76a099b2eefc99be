// The window on a private Xvfb display with three simulated cameras: the display before
// and after the cameras connect, the "Multiple Cameras" layout, live view and a shot of
// every camera; the tool bar, the menus and full screen.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "controller_environment.h"
#include "display/camera_display.h"
#include "display/display.h"
#include "display/input_handler.h"
#include "display/logic_display_host.h"
#include "display/scene_objects.h"
#include "gl_harness.h"
#include "ui/camera_controls.h"
#include "ui/display_widget.h"
#include "ui/gl_widget.h"
#include "ui/main_window.h"
#include "ui/photo_list.h"
#include "ui/resources.h"
#include "velk/core/path.h"
#include "velk/core/timer.h"

using namespace velk;
using namespace velk::fennick;

namespace {

// Polls done through test_support::qt_wait_for for up to the given time, 20 seconds by default,
// and returns that helper's result; the tests treat true as "the condition held in time".
bool wait_for(const std::function<bool()>& done, int milliseconds = 20000) {
    return test_support::qt_wait_for(done, milliseconds);
}

// Lets the window paint a few times.
void settle(int milliseconds = 300) {
    // A condition that never holds makes the wait run its whole length, so settle always takes
    // about the given milliseconds and its false result is ignored.
    wait_for([] { return false; }, milliseconds);
}

// A pixel counts as background only when red, green and blue are each below 8, so a very dark but
// drawn pixel is also counted as background.
bool is_background(QRgb pixel) { return qRed(pixel) < 8 && qGreen(pixel) < 8 && qBlue(pixel) < 8; }

// How much of a rectangle of the image is not background, 0 to 1.
double coverage(const QImage& image, const QRect& area) {
    // Samples every fourth pixel along each axis, starting at the left and top edges; a 40 × 40
    // area gives 10 × 10 = 100 samples.
    int drawn = 0, total = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4) {
            ++total;
            drawn += is_background(image.pixel(x, y)) ? 0 : 1;
        }
    // An empty rectangle samples nothing and gives 0 instead of dividing by zero.
    return total > 0 ? double(drawn) / total : 0;
}

// Each test gets a fresh temporary folder, controller environment, three simulated cameras and a
// display host. The window is built only in OpenWindow, so a test can change options before the
// window reads them.
class MainWindowTest : public ::testing::Test {
  protected:
    // The environment is opened into the temporary folder and fills options before
    // controller_start uses them, and the host is built over the started logic, so this order is
    // required.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(
            test_support::controller_environment_open(folder.path().toStdString(), options));
        resources = std::make_unique<Resources>();
        logic = test_support::controller_start(options, test_support::simulated_cameras(), 3);
        ASSERT_NE(logic, nullptr);
        host = std::make_unique<LogicDisplayHost>(*logic);
    }
    // Undoes SetUp in reverse: the window and host both take *logic, so they go before it, and the
    // environment closes last.
    void TearDown() override {
        window.reset();
        host.reset();
        logic.reset();
        resources.reset();
        test_support::controller_environment_close(options);
    }
    void OpenWindow() {
        window = std::make_unique<MainWindow>(*logic);
        window->resize(1000, 700);
        window->QMainWindow::show();
        // Fails the test if the GL widget has no device after 20 seconds; Frame() and the shader
        // checks depend on that device.
        ASSERT_TRUE(wait_for([this] { return Gl().Device() != nullptr; }));
    }
    GLWidget& Gl() { return window->Display()->GetGLWidget(); }
    QImage Frame() { return Gl().grabFramebuffer(); }
    // Row 0 of the camera list is "Multiple Cameras", which puts the surface in all-cameras mode,
    // so one handleConnect connects every camera; the wait ends only when each of them reports
    // connected.
    void ConnectAll() {
        CameraDataSurface& surface = logic->Surface();
        window->Controls()->Ui().comboboxCameraList->setCurrentIndex(0); // "Multiple Cameras"
        ASSERT_TRUE(surface.allCameras);
        logic->handleConnect();
        ASSERT_TRUE(wait_for([&] {
            for (size_t i = 0; i < surface.GetNumCameras(); ++i)
                if (!surface.GetCamera(long(i)).connected)
                    return false;
            return true;
        }));
    }
    // Writes a PNG to the system temporary directory named after the shot and the forced GL
    // version, or "native" when none is forced, e.g. fennick_window_before_connect_native.png. The
    // result of save is not checked, so a failed write does not fail the test.
    void Save(const QImage& image, const char* name) {
        QString suffix = gl_forced_version()[0] != 0 ? QString::fromLatin1(gl_forced_version())
                                                     : QStringLiteral("native");
        image.save(QDir::temp().filePath(
            QStringLiteral("fennick_window_%1_%2.png").arg(QString::fromLatin1(name), suffix)));
    }

    // Declared first, so it is destroyed last, after TearDown has closed the environment that was
    // opened in it.
    QTemporaryDir folder;
    options_t options;
    std::unique_ptr<Resources> resources;
    std::unique_ptr<Logic> logic;
    std::unique_ptr<LogicDisplayHost> host;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(MainWindowTest, ThreeCamerasConnectShowLiveViewAndShootAcrossTheMultipleCamerasGrid) {
    OpenWindow();
    QImage before = Frame();
    Save(before, "before_connect");
    ConnectAll();

    // "Multiple Cameras": three cameras in a grid of 2 × 2.
    DisplayWidget& display = *window->Display();
    QComboBox* combo = display.Ui().comboView;
    combo->setCurrentIndex(combo->findText(QStringLiteral("Multiple Cameras")));
    logic->handleShoot(); // every camera: the surface is in all-cameras mode
    // One photo per camera, so three downloaded photos means every camera's shot arrived.
    ASSERT_TRUE(wait_for([&] {
        int downloaded = 0;
        for (const photo_t& photo : logic->Surface().photos)
            downloaded += photo.downloaded ? 1 : 0;
        return downloaded == 3;
    }));
    settle(1500); // the loader decodes, the panels show their photos
    QImage shot = Frame();
    Save(shot, "multiple_after_shoot");
    const display_options_t& options = display.GetDisplay().Options();
    EXPECT_EQ(options.rows, 2);
    EXPECT_EQ(options.columns, 2);
    // With a 1000 × 700 frame each quarter is 500 × 350. Inset by 20 it becomes 460 × 310, which
    // gives 115 × 78 samples; more than 30% of these must be drawn. The empty fourth quarter uses
    // a larger vertical inset and must be under 5% drawn.
    int w = shot.width(), h = shot.height();
    // Panels fill row by row from the top-left; the fourth place stays empty.
    QRect quarters[4] = {QRect(0, 0, w / 2, h / 2), QRect(w / 2, 0, w / 2, h / 2),
                         QRect(0, h / 2, w / 2, h / 2), QRect(w / 2, h / 2, w / 2, h / 2)};
    EXPECT_GT(coverage(shot, quarters[0].adjusted(20, 20, -20, -20)), 0.3);
    EXPECT_GT(coverage(shot, quarters[1].adjusted(20, 20, -20, -20)), 0.3);
    EXPECT_GT(coverage(shot, quarters[2].adjusted(20, 20, -20, -20)), 0.3);
    EXPECT_LT(coverage(shot, quarters[3].adjusted(20, 60, -20, -60)), 0.05);

    // Live view on every camera: frames reach the cache and the display.
    logic->handleLiveView(true);
    ASSERT_TRUE(wait_for([&] {
        // Waits until the cache's frame 0 exists and has pixels, which shows live-view frames are
        // arriving.
        TextureGrid* frame = logic->Cache().GetFrame(0);
        return frame != nullptr && frame->HasPixels();
    }));
    settle(500);
    Save(Frame(), "multiple_live_view");
    // Live view is switched off before TearDown destroys the window.
    logic->handleLiveView(false);
}

TEST_F(MainWindowTest, HighlightNeedsShadersAndPanAndZoomButtonsExcludeEachOther) {
    OpenWindow();
    settle();
    DisplayWidget& display = *window->Display();
    // Highlight is expected to be enabled exactly when the device's major GL version is 2 or more;
    // the forced version is printed on failure.
    bool shaders = Gl().Device()->version_major >= 2;
    EXPECT_EQ(display.Ui().buttonHighlight->isEnabled(), shaders) << gl_forced_version();
    // rfind with position 0 is a prefix test, so any forced version beginning with "1.5" must
    // leave Highlight disabled.
    if (std::string(gl_forced_version()).rfind("1.5", 0) == 0) {
        EXPECT_FALSE(display.Ui().buttonHighlight->isEnabled());
    }

    // Zoom and pan are exclusive in both orders: checking either one unchecks the other.
    display.Ui().buttonZoom->click();
    EXPECT_TRUE(display.Ui().buttonZoom->isChecked());
    EXPECT_FALSE(display.Ui().buttonPan->isChecked());
    display.Ui().buttonPan->click();
    EXPECT_TRUE(display.Ui().buttonPan->isChecked());
    EXPECT_FALSE(display.Ui().buttonZoom->isChecked());
}

TEST_F(MainWindowTest, TheDefaultDisplayModeChoosesItsRow) {
    // The window chooses its view from this option when it is built, so the option is set before
    // OpenWindow.
    stringbuffer_set(options.defaultDisplayMode, string_make("Multiple Cameras"));
    OpenWindow();
    EXPECT_EQ(window->Display()->Ui().comboView->currentText().toStdString(), "Multiple Cameras");
    // The first window is destroyed so that a new one reads the changed option; a name that
    // matches no row leaves the combo on row 0.
    window.reset();
    stringbuffer_set(options.defaultDisplayMode, string_make("Nothing like it"));
    OpenWindow();
    EXPECT_EQ(window->Display()->Ui().comboView->currentIndex(), 0);
}

TEST_F(MainWindowTest, EscapeLeavesFullScreenAndRestoresTheActionText) {
    OpenWindow();
    QAction* full = window->Ui().actionFullScreen;
    // Checking the action enters full screen and renames it. settle gives the window time to
    // change state before the text is read.
    full->setChecked(true);
    settle(100);
    EXPECT_EQ(full->text().toStdString(), "Exit Full Screen");
    window->Ui().actionExitFullScreen->trigger();
    settle(100);
    EXPECT_FALSE(full->isChecked());
    EXPECT_EQ(full->text().toStdString(), "Full Screen");
    EXPECT_FALSE(window->isFullScreen());
}

TEST_F(MainWindowTest, TheMouseFindsTheZoomRectangleWhateverTheDesktopScale) {
    // Run with QT_SCALE_FACTOR=2 too: the view is in device pixels, the mouse in window ones.
    OpenWindow();
    CameraDataSurface& surface = logic->Surface();
    // Row 1 is a single camera, so only the active camera connects and zooms.
    window->Controls()->Ui().comboboxCameraList->setCurrentIndex(1);
    logic->handleConnect();
    ASSERT_TRUE(wait_for([&] { return surface.GetActiveCamera().connected; }));
    logic->handleLiveView(true);
    logic->handleZoom(true);
    const int index = int(surface.GetActiveCamera().id.index);
    velk::fennick::Display& display = window->Display()->GetDisplay();
    // Waits until zoom is on and the rectangle has a positive width and height, so its centre is a
    // real point inside it.
    ASSERT_TRUE(wait_for([&] {
        CameraDisplay* panel = display.GetCameraDisplay(index);
        const rectangle_t& b = panel->Scene().liveView.worldBounds;
        return surface.GetActiveCamera().liveViewZoomEnabled && b.x1 > b.x0 && b.y1 > b.y0;
    }));
    settle(300);
    scene_object_t& rectangle = display.GetCameraDisplay(index)->Scene().liveView;
    const rectangle_t& b = rectangle.worldBounds;
    const qreal ratio = Gl().devicePixelRatioF();
    const float viewHeight = display.Options().viewHeight;
    // worldBounds are in device pixels with y counted from the bottom of the view, while the event
    // takes widget coordinates from the top. Example: ratio 2, viewHeight 1400, x 400..600, y
    // 600..800 gives the point (250, 350).
    const QPointF centre((b.x0 + b.x1) / 2 / ratio, (viewHeight - (b.y0 + b.y1) / 2) / ratio);
    QMouseEvent move(QEvent::MouseMove, centre, Gl().mapToGlobal(centre), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&Gl(), &move);
    EXPECT_EQ(window->Display()->Input().Hovered(), &rectangle) << "device pixel ratio " << ratio;
    // Outside it, nothing is hovered.
    const QPointF corner(2, 2);
    QMouseEvent away(QEvent::MouseMove, corner, Gl().mapToGlobal(corner), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&Gl(), &away);
    EXPECT_EQ(window->Display()->Input().Hovered(), nullptr);
    logic->handleLiveView(false);
}

TEST_F(MainWindowTest, EveryShutterControlExposesForTheBulbTimer) {
    OpenWindow();
    CameraDataSurface& surface = logic->Surface();
    Ui_CameraControls& controls = window->Controls()->Ui();
    controls.comboboxCameraList->setCurrentIndex(1); // one camera, not "Multiple Cameras"
    ASSERT_FALSE(surface.allCameras);
    logic->handleConnect();
    ASSERT_TRUE(wait_for([&] { return surface.GetActiveCamera().connected; }));
    // Bulb mode makes the exposure last as long as the bulb timer, which is set to 1 second next.
    logic->handleShutterSpeed(0); // "Bulb", the first shutter speed of the simulated camera
    ASSERT_TRUE(wait_for([&] { return surface.GetActiveCamera().bulbEnabled; }));
    controls.spinboxBulbTimer->setValue(1.0);

    // Each of the three shutter controls is named for SCOPED_TRACE so a failure shows which one
    // broke.
    const std::pair<const char*, std::function<void()>> shutters[] = {
        {"T", [&] { window->Ui().actionTakePhoto->trigger(); }},
        {"the display's Shoot", [&] { window->Display()->Ui().buttonShoot->click(); }},
        {"the camera controls' Shoot", [&] { controls.buttonShoot->click(); }},
    };
    for (const auto& [name, shoot] : shutters) {
        SCOPED_TRACE(name);
        const size_t before = surface.GetNumPhotos();
        QElapsedTimer exposure;
        exposure.start();
        shoot();
        ASSERT_TRUE(wait_for([&] { return surface.GetNumPhotos() > before; }));
        // A lower bound only: a slow machine makes it longer, never shorter. Without the
        // timer the simulated camera hands its photo over at once.
        EXPECT_GE(exposure.elapsed(), 900);
    }
}

TEST_F(MainWindowTest, RollbackDeletesThePhotoItAskedAboutWhenPhotosArriveDuringTheQuestion) {
    OpenWindow();
    CameraDataSurface& surface = logic->Surface();
    window->Controls()->Ui().comboboxCameraList->setCurrentIndex(1);
    logic->handleConnect();
    ASSERT_TRUE(wait_for([&] { return surface.GetActiveCamera().connected; }));
    // Each shot waits until its own photo is counted and downloaded, so photos 0, 1 and 2 are all
    // complete before the rollback.
    for (size_t shots = 1; shots <= 3; ++shots) {
        logic->handleShoot();
        ASSERT_TRUE(wait_for([&] {
            return surface.GetNumPhotos() == shots && surface.GetPhoto(long(shots - 1)).downloaded;
        }));
    }
    PhotoList& list = *window->Photos();
    list.setCurrentRow(1);
    ASSERT_EQ(surface.activePhoto, 1);

    // While the question is open more photos arrive (enough to move the surface's records),
    // the list selects the newest, and only then does the user answer.
    bool answered = false;
    // trigger() below stays blocked while the question box runs its own event loop. This
    // zero-delay timer fires inside that loop, so the lambda runs while the question is still
    // open; answered shows that it did.
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < 8; ++i) {
            const size_t before = surface.GetNumPhotos();
            logic->handleShoot();
            wait_for([&] { return surface.GetNumPhotos() > before; });
        }
        // 3 earlier photos plus 8 new ones make 11; the newest, index 10, has become active.
        EXPECT_EQ(surface.GetNumPhotos(), 11u);
        EXPECT_EQ(surface.activePhoto, 10);
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName().toStdString(), "RollbackQuestion");
        // Clicking OK closes the box, which lets trigger() return.
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        answered = true;
    });
    list.actionRollback->trigger();
    ASSERT_TRUE(answered);
    // Photo 1 and everything after it go; photo 0 stays.
    ASSERT_TRUE(wait_for([&] {
        for (long id = 1; id < long(surface.GetNumPhotos()); ++id)
            if (!surface.GetPhoto(id).deleted)
                return false;
        return true;
    }));
    EXPECT_FALSE(surface.GetPhoto(0).deleted);
    // Photo 0 keeps both its record and its file on disk.
    EXPECT_TRUE(std::filesystem::exists(surface.GetPhoto(0).filename.text));
}

namespace {
// Real time moved on by an offset the test chooses.
uint64_t late_clock_offset = 0;
// Adds late_clock_offset to timer_now on every call, so the display sees a change to the offset at
// once.
uint64_t late_clock() { return timer_now() + late_clock_offset; }
} // namespace

TEST_F(MainWindowTest, AnImageThatArrivesLongAfterTheLastChangeIsStillDrawn) {
    OpenWindow();
    velk::fennick::Display& display = window->Display()->GetDisplay();
    late_clock_offset = 0;
    // late_clock_offset is a global and persists between tests, so it is reset before the display
    // starts reading it.
    display.SetClock(&late_clock);
    int renders = 0;
    // Counts every render the GL widget emits, whatever triggered it.
    QObject::connect(&Gl(), &GLWidget::render, [&renders](GraphicsDevice&) { ++renders; });
    // Long after anything changed the display is idle and draws nothing by itself.
    settle(1000); // the cameras' start-up news
    // Moves the display's clock far ahead so that its last change looks long past.
    late_clock_offset = 60000000;
    settle(300);
    const int idle = renders;
    settle(300);
    // No render happened across 300 ms, so any later render must come from the new image.
    ASSERT_EQ(renders, idle) << "the display should be idle";

    // A decode that finishes now, with nothing else happening, is drawn.
    pathname_t resources;
    pathname_initialise(resources);
    ASSERT_TRUE(path_get_resource(resources));
    const std::string file = std::string(resources.path.view.text) + "/testcamera/chart_01.jpg";
    // The path is copied into file before the pathname is released.
    pathname_release(resources);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    display.handleSetBackground(string_make(file.c_str()));
    ASSERT_TRUE(wait_for([&] { return display.Options().backgroundImage != nullptr; }));
    const int arrived = renders;
    // At least one render must follow within 3 seconds of the decoded image being stored.
    EXPECT_TRUE(wait_for([&] { return renders > arrived; }, 3000));
}

TEST(MainWindowScripts, ScriptsMenuListsScriptsByTheirNames) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Each QFile is closed when it goes out of scope, leaving an empty file behind.
    for (const char* name : {"focus_stack.tcl", "fennick_stub.tcl", "time_lapse.tcl"}) {
        QFile file(QDir(folder.path()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto scripts = MainWindow::ListScripts(folder.path());
    // Of the three files, fennick_stub.tcl is expected to be left out. Names lose the .tcl suffix
    // and have underscores turned into spaces, and each entry's second member is the file's path.
    ASSERT_EQ(scripts.size(), 2);
    EXPECT_EQ(scripts[0].first.toStdString(), "focus stack");
    EXPECT_EQ(scripts[1].first.toStdString(), "time lapse");
    EXPECT_TRUE(scripts[1].second.endsWith(QStringLiteral("time_lapse.tcl")));
    // An empty folder path yields an empty list.
    EXPECT_TRUE(MainWindow::ListScripts(QString()).isEmpty());
}
