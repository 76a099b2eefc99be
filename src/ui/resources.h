// The shared pictures of the user interface: status, tool, battery and context-menu
// pixmaps and icons and the mouse-mode cursors, loaded once from the Qt resource file of
// icons (":/icons/..."). The application creates the one instance after the controller has
// started; widgets reach it through Resources::Instance() (or Application::resources()).
// Main thread only.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QObject>
#include <QPixmap>

namespace velk::fennick {

class Resources final : public QObject {
    Q_OBJECT

  public:
    // The mouse modes of the display that have a cursor (pan, zoom, drag).
    static constexpr int CursorCount = 3;

    // Loads everything; becomes the instance. Needs the QApplication.
    explicit Resources(QObject* parent = nullptr);
    ~Resources() override;

    // The instance that exists, or null.
    static Resources* Instance();
    // Makes the icon resources available to a program that links them but never makes a
    // Resources object (tests of single widgets).
    static void RegisterIcons();

    // Status of the display.
    QPixmap readyStatus; // ":/icons/information.png"
    QPixmap busyStatus;  // ":/icons/exclamation.png"
    // The mouse-mode pictures the cursors are made from.
    QPixmap pan;  // ":/icons/arrow-move_shadowless.png"
    QPixmap zoom; // ":/icons/magnifier-zoom_shadowless.png"
    QPixmap drag; // ":/icons/layer-resize_shadowless.png"
    QPixmap download;
    QPixmap upload;
    QPixmap tick;
    QPixmap present;
    // Battery states of the camera controls.
    QPixmap batteryFull;
    QPixmap batteryEmpty;
    QPixmap batteryPlug; // on external power
    QPixmap batteryLow;
    QPixmap battery; // level not known
    QPixmap batteryWarning;
    // Icons of the photo list's actions and of the windows.
    QIcon iconBrowse;   // ":/icons/folder-open-image.png"
    QIcon iconCamera;   // ":/icons/camera"
    QIcon iconDelete;   // ":/icons/cross.png"
    QIcon iconDownload; // ":/icons/drive-download.png"
    QIcon iconEdit;     // ":/icons/image--pencil.png"
    QIcon iconView;     // ":/icons/image--arrow.png"
    QIcon iconRename;   // ":/icons/edit-signiture.png"
    QIcon iconRollback; // ":/icons/burn--minus.png"
    QIcon iconApplication;
    QIcon iconUpload;
    // For mouse modes 0 (pan), 1 (zoom) and 2 (drag).
    QCursor cursors[CursorCount];

    // The cursor of a mouse mode; the arrow for any other mode.
    QCursor cursor(int mouseMode) const;
};

} // namespace velk::fennick
