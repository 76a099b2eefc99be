// The shared pictures and the style sheet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QStyle>

#include "application_fixture.h"
#include "ui/resources.h"
#include "ui/stylesheet.h"
#include "velk/core/path.h"

using namespace velk;
using namespace velk::fennick;
using velk::test_support::TempFolderTest;
using velk::test_support::write_text;

TEST(Resources, EveryIconPathTheWindowsNameLoads) {
    // Called before any ":/icons/" path is read below. Each path must then decode to a real image,
    // not a null QImage.
    Resources::RegisterIcons();
    const char* const paths[] = {
        // The shared pictures.
        ":/icons/information.png", ":/icons/exclamation.png", ":/icons/arrow-move_shadowless.png",
        ":/icons/magnifier-zoom_shadowless.png", ":/icons/layer-resize_shadowless.png",
        ":/icons/drive-download.png", ":/icons/drive-upload.png", ":/icons/tick.png",
        ":/icons/present.png", ":/icons/battery-full.png", ":/icons/battery-empty.png",
        ":/icons/battery-plug.png", ":/icons/battery-low.png", ":/icons/battery.png",
        ":/icons/battery--exclamation.png", ":/icons/folder-open-image.png", ":/icons/camera",
        ":/icons/cross.png", ":/icons/image--pencil.png", ":/icons/image--arrow.png",
        ":/icons/edit-signiture.png", ":/icons/burn--minus.png", ":/icons/fennick.png",
        // The main window's actions.
        ":/icons/clipboard-task.png", ":/icons/camera.png", ":/icons/images.png",
        ":/icons/information-balloon.png", ":/icons/document-list.png",
        ":/icons/script--pencil.png", ":/icons/monitor--plus.png", ":/icons/script--plus.png",
        ":/icons/table--pencil.png",
        // The display's tool bar.
        ":/icons/image-resize.png", ":/icons/image-resize-actual.png", ":/icons/arrow-resize.png",
        ":/icons/arrow-circle-315.png", ":/icons/color--exclamation.png", ":/icons/grid.png",
        ":/icons/monitor-image.png", ":/icons/histogram.png", ":/icons/magnifier-zoom.png",
        ":/icons/arrow-move.png",
        // The focus buttons of the camera controls.
        ":/icons/arrow-180-small.png", ":/icons/arrow-000-small.png",
        ":/icons/arrow-180-medium.png", ":/icons/arrow-000-medium.png", ":/icons/arrow-180.png",
        ":/icons/arrow.png",
        // The about box and the style sheet's indicators.
        ":/icons/title.png", ":/icons/indicator-check.png", ":/icons/indicator-radio.png"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const QImage image(QString::fromUtf8(path));
        ASSERT_FALSE(image.isNull());
        // An image narrower than 10 pixels fails the case.
        EXPECT_GE(image.width(), 10);
        // Something is drawn.
        int opaque = 0;
        // Counts pixels with alpha above 128, so an image of the right size that is fully
        // transparent still fails the next check.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(opaque, 0);
    }
}

TEST(Resources, TheInstanceHoldsEveryPictureAndACursorPerMouseMode) {
    // No Resources object is alive yet. The constructor makes Instance point at the new object,
    // and after destruction it must read null again.
    EXPECT_EQ(Resources::Instance(), nullptr);
    {
        Resources resources;
        EXPECT_EQ(Resources::Instance(), &resources);
        // Every status and battery pixmap must have loaded; a missing picture leaves a null
        // pixmap.
        for (const QPixmap* pixmap :
             {&resources.readyStatus, &resources.busyStatus, &resources.pan, &resources.zoom,
              &resources.drag, &resources.download, &resources.upload, &resources.tick,
              &resources.present, &resources.batteryFull, &resources.batteryEmpty,
              &resources.batteryPlug, &resources.batteryLow, &resources.battery,
              &resources.batteryWarning})
            EXPECT_FALSE(pixmap->isNull());
        // An icon with no usable image gives a null pixmap at 16x16, which fails here.
        for (const QIcon* icon :
             {&resources.iconBrowse, &resources.iconCamera, &resources.iconDelete,
              &resources.iconDownload, &resources.iconEdit, &resources.iconView,
              &resources.iconRename, &resources.iconRollback, &resources.iconApplication,
              &resources.iconUpload})
            EXPECT_FALSE(icon->pixmap(16, 16).isNull());
        // Each mouse mode from 0 to CursorCount - 1 must map to a bitmap cursor that carries a
        // non-null pixmap.
        for (int mode = 0; mode < Resources::CursorCount; ++mode) {
            SCOPED_TRACE(mode);
            EXPECT_EQ(resources.cursor(mode).shape(), Qt::BitmapCursor);
            EXPECT_FALSE(resources.cursor(mode).pixmap().isNull());
        }
        EXPECT_EQ(resources.cursor(3).shape(), Qt::ArrowCursor);
    }
    EXPECT_EQ(Resources::Instance(), nullptr);
}

// TempFolderTest provides a fresh root and DataFolder(), where dark.qss is written.
class StyleSheetTest : public TempFolderTest {};

TEST_F(StyleSheetTest, ADarkQssInTheDataFolderReplacesTheBuiltInSheet) {
    pathname_t folder;
    pathname_initialise(folder);
    // Load_dark takes the folder as a pathname_t, so DataFolder() is copied into one. The pathname
    // is released at the end of the test.
    velk::pathname_set(folder, string_make(DataFolder().c_str()));
    // The folder must exist before write_text can place dark.qss in it.
    std::filesystem::create_directories(DataFolder());

    // With no dark.qss present, the built-in sheet must be installed. "QFrame#frameDisplay" serves
    // as a marker that the built-in text, not an empty sheet, was applied.
    StyleSheet::Load_dark(folder);
    EXPECT_EQ(qApp->styleSheet(), StyleSheet::BuiltIn());
    EXPECT_TRUE(qApp->styleSheet().contains("QFrame#frameDisplay"));

    // The comment in the custom sheet holds non-ASCII UTF-8 bytes, so the comparison also checks
    // that the file is read as UTF-8.
    const std::string custom = "QWidget { color: rgb(1, 2, 3); } /* \xc3\xa9 */\n";
    write_text(DataFolder() + "/dark.qss", custom);
    StyleSheet::Load_dark(folder);
    EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(custom.c_str()));
    // The application-wide sheet is cleared so that later tests in this process start without it.
    // The check that follows expects the Fusion style underneath.
    qApp->setStyleSheet(QString());
    EXPECT_STREQ(QApplication::style()->metaObject()->className(), "QFusionStyle");
    pathname_release(folder);
}

TEST_F(StyleSheetTest, TheBuiltInSheetDrawsTheTickOfACheckedBox) {
    // The checked indicator image comes from the registered icons, so they must be registered
    // before the sheet is applied.
    Resources::RegisterIcons();
    qApp->setStyleSheet(StyleSheet::BuiltIn());
    // White pixels in the indicator: only the tick image is white there.
    auto white_pixels = [](bool checked) {
        // Builds a one-blank-label checkbox and grabs it. Only the first 16 columns, where the
        // indicator sits, are scanned, and a pixel counts as white when its lightness is above
        // 240.
        QCheckBox box(QStringLiteral(" "));
        box.setChecked(checked);
        // Sized to its hint so that grab returns a non-empty image.
        box.resize(box.sizeHint());
        const QImage image = box.grab().toImage();
        int white = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < std::min(image.width(), 16); ++x)
                white += image.pixelColor(x, y).lightness() > 240;
        return white;
    };
    // An unchecked box must show no white at all. A checked one must show more than 4 white
    // pixels, which only the tick image supplies.
    EXPECT_EQ(white_pixels(false), 0);
    EXPECT_GT(white_pixels(true), 4);
    // The sheet is reset so that other tests do not inherit it.
    qApp->setStyleSheet(QString());
}
