// The window on a private Xvfb display with three simulated cameras: the display before
// and after the cameras connect, the "Multiple Cameras" layout, live view and a shot of
// every camera; the tool bar, the menus and full screen.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "application/resources.h"
#include "controller_environment.h"
#include "display/display.h"
#include "display/logic_display_host.h"
#include "gl_harness.h"
#include "ui/camera_controls.h"
#include "ui/display_widget.h"
#include "ui/gl_widget.h"
#include "ui/main_window.h"

using namespace velk;
using namespace velk::fennick;

namespace {

bool wait_for(const std::function<bool()>& done, int milliseconds = 20000) {
    return test_support::qt_wait_for(done, milliseconds);
}

// Lets the window paint a few times.
void settle(int milliseconds = 300) {
    wait_for([] { return false; }, milliseconds);
}

bool is_background(QRgb pixel) { return qRed(pixel) < 8 && qGreen(pixel) < 8 && qBlue(pixel) < 8; }

// How much of a rectangle of the image is not background, 0 to 1.
double coverage(const QImage& image, const QRect& area) {
    int drawn = 0, total = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4) {
            ++total;
            drawn += is_background(image.pixel(x, y)) ? 0 : 1;
        }
    return total > 0 ? double(drawn) / total : 0;
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(
            test_support::controller_environment_open(folder.path().toStdString(), options));
        resources = std::make_unique<Resources>();
        logic = test_support::controller_start(options, test_support::simulated_cameras(), 3);
        ASSERT_NE(logic, nullptr);
        host = std::make_unique<LogicDisplayHost>(*logic);
    }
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
        ASSERT_TRUE(wait_for([this] { return Gl().Device() != nullptr; }));
    }
    GLWidget& Gl() { return window->Display()->GetGLWidget(); }
    QImage Frame() { return Gl().grabFramebuffer(); }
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
    void Save(const QImage& image, const char* name) {
        QString suffix = gl_forced_version()[0] != 0 ? QString::fromLatin1(gl_forced_version())
                                                     : QStringLiteral("native");
        image.save(QDir::temp().filePath(
            QStringLiteral("fennick_window_%1_%2.png").arg(QString::fromLatin1(name), suffix)));
    }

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
        TextureGrid* frame = logic->Cache().GetFrame(0);
        return frame != nullptr && frame->HasPixels();
    }));
    settle(500);
    Save(Frame(), "multiple_live_view");
    logic->handleLiveView(false);
}

TEST_F(MainWindowTest, HighlightNeedsShadersAndPanAndZoomButtonsExcludeEachOther) {
    OpenWindow();
    settle();
    DisplayWidget& display = *window->Display();
    bool shaders = Gl().Device()->version_major >= 2;
    EXPECT_EQ(display.Ui().buttonHighlight->isEnabled(), shaders) << gl_forced_version();
    if (std::string(gl_forced_version()).rfind("1.5", 0) == 0) {
        EXPECT_FALSE(display.Ui().buttonHighlight->isEnabled());
    }

    display.Ui().buttonZoom->click();
    EXPECT_TRUE(display.Ui().buttonZoom->isChecked());
    EXPECT_FALSE(display.Ui().buttonPan->isChecked());
    display.Ui().buttonPan->click();
    EXPECT_TRUE(display.Ui().buttonPan->isChecked());
    EXPECT_FALSE(display.Ui().buttonZoom->isChecked());
}

TEST_F(MainWindowTest, TheDefaultDisplayModeChoosesItsRow) {
    stringbuffer_set(options.defaultDisplayMode, string_make("Multiple Cameras"));
    OpenWindow();
    EXPECT_EQ(window->Display()->Ui().comboView->currentText().toStdString(), "Multiple Cameras");
    window.reset();
    stringbuffer_set(options.defaultDisplayMode, string_make("Nothing like it"));
    OpenWindow();
    EXPECT_EQ(window->Display()->Ui().comboView->currentIndex(), 0);
}

TEST_F(MainWindowTest, EscapeLeavesFullScreenAndRestoresTheActionText) {
    OpenWindow();
    QAction* full = window->Ui().actionFullScreen;
    full->setChecked(true);
    settle(100);
    EXPECT_EQ(full->text().toStdString(), "Exit Full Screen");
    window->Ui().actionExitFullScreen->trigger();
    settle(100);
    EXPECT_FALSE(full->isChecked());
    EXPECT_EQ(full->text().toStdString(), "Full Screen");
    EXPECT_FALSE(window->isFullScreen());
}

TEST(MainWindowScripts, ScriptsMenuListsScriptsByTheirNames) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"focus_stack.tcl", "fennick_stub.tcl", "time_lapse.tcl"}) {
        QFile file(QDir(folder.path()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto scripts = MainWindow::ListScripts(folder.path());
    ASSERT_EQ(scripts.size(), 2);
    EXPECT_EQ(scripts[0].first.toStdString(), "focus stack");
    EXPECT_EQ(scripts[1].first.toStdString(), "time lapse");
    EXPECT_TRUE(scripts[1].second.endsWith(QStringLiteral("time_lapse.tcl")));
    EXPECT_TRUE(MainWindow::ListScripts(QString()).isEmpty());
}
