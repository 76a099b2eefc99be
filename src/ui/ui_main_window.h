// The main window's actions, menus and docks, built in code.
#pragma once

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace velk::fennick {

// Holds only raw pointers to the window's actions, menus and docks; it has no destructor, so it
// frees none of them, and every member starts null until something assigns it.
struct Ui_MainWindow {
    // Each action pointer is null by default, so code that reads one before it has been assigned
    // gets nullptr rather than a stray address.
    QAction* actionOptions = nullptr;
    QAction* actionExit = nullptr;
    QAction* actionCameraControls = nullptr;
    QAction* actionPhotos = nullptr;
    QAction* actionResetLayout = nullptr;
    QAction* actionAbout = nullptr;
    QAction* actionLog = nullptr;
    QAction* actionScriptControls = nullptr;
    QAction* actionFullScreen = nullptr;
    QAction* actionSelectAperture = nullptr;
    QAction* actionSelectShutterSpeed = nullptr;
    QAction* actionSelectIso = nullptr;
    QAction* actionSelectExposure = nullptr;
    QAction* actionSelectQuality = nullptr;
    QAction* actionSelectMeteringMode = nullptr;
    QAction* actionSelectWhiteBalance = nullptr;
    QAction* actionTakePhoto = nullptr;
    QAction* actionRunScript = nullptr;
    QAction* actionAutoFocus = nullptr;
    QAction* actionNewDisplay = nullptr;
    QAction* actionLoadScript = nullptr;
    QAction* actionDownloadAll = nullptr;
    QAction* actionBrowse = nullptr;
    QAction* actionCheckUpdate = nullptr;
    QAction* actionExitFullScreen = nullptr;
    QAction* actionLocateLog = nullptr;
    QAction* actionSendLog = nullptr;
    QAction* actionMultiShot = nullptr;
    QAction* actionCameraDatabase = nullptr;
    QAction* actionPresets = nullptr;

    // The menus, null by default like the actions.
    QMenu* menuFile = nullptr;
    QMenu* menuDisplay = nullptr;
    QMenu* menuPhotos = nullptr;
    QMenu* menuTools = nullptr;
    QMenu* menuScripts = nullptr;
    QMenu* menuHelp = nullptr;

    // The dock widgets, also null by default, so a comparison with nullptr tells whether one has
    // been set.
    QDockWidget* dockCameraControls = nullptr;
    QDockWidget* dockPhotoList = nullptr;
    QDockWidget* dockScriptControls = nullptr;
    QDockWidget* dockPresetControls = nullptr;
    QDockWidget* dockLogViewer = nullptr;

    // Takes the window as its only argument; the struct keeps no pointer to that window itself.
    void setupUi(QMainWindow* window);
};

} // namespace velk::fennick
