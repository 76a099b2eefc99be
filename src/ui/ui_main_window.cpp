// The main window's actions, menus and docks.
#include "ui/ui_main_window.h"

#include <QIcon>

namespace velk::fennick {

namespace {

// The window becomes the parent and owner of each action. A null shortcut or icon leaves that part
// unset, and checkable defaults to false, so most calls pass only a name and a text.
QAction* make_action(QMainWindow* window, const char* name, const QString& text,
                     const char* shortcut = nullptr, bool checkable = false,
                     const char* icon = nullptr) {
    QAction* action = new QAction(text, window);
    action->setObjectName(QString::fromLatin1(name));
    if (shortcut != nullptr)
        action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    action->setCheckable(checkable);
    if (icon != nullptr)
        action->setIcon(QIcon(QString::fromLatin1(icon)));
    return action;
}

// The object name is what QMainWindow's saveState and restoreState use to match docks, so a new
// dock needs a unique name for its layout to be restored.
QDockWidget* make_dock(QMainWindow* window, const char* name, const QString& title) {
    QDockWidget* dock = new QDockWidget(title, window);
    dock->setObjectName(QString::fromLatin1(name));
    return dock;
}

} // namespace

// Creates the actions, menus and docks. The docks are neither filled nor added to the window here;
// the code that uses these pointers must do that after this returns. The menus run File, Display,
// Photos, Tools, Scripts, Help.
void Ui_MainWindow::setupUi(QMainWindow* window) {
    auto tr = [](const char* text) { return QMainWindow::tr(text); };
    window->setWindowTitle(tr("Fennick"));
    window->setWindowIcon(QIcon(QStringLiteral(":/icons/fennick.png")));

    actionOptions = make_action(window, "actionOptions", tr("Options"), "Ctrl+O", false,
                                ":/icons/clipboard-task.png");
    actionExit = make_action(window, "actionExit", tr("Exit"));
    // Checkable actions, this one and others below, keep an on/off state that toggles each time
    // they are triggered.
    actionCameraControls = make_action(window, "actionCameraControls", tr("Camera Controls"),
                                       nullptr, true, ":/icons/camera.png");
    actionPhotos =
        make_action(window, "actionPhotos", tr("Photos"), nullptr, true, ":/icons/images.png");
    actionResetLayout = make_action(window, "actionResetLayout", tr("Reset Layout ..."));
    actionAbout = make_action(window, "actionAbout", tr("About Fennick ..."), nullptr, false,
                              ":/icons/information-balloon.png");
    actionLog =
        make_action(window, "actionLog", tr("Log"), nullptr, true, ":/icons/document-list.png");
    actionScriptControls = make_action(window, "actionScriptControls", tr("Script Controls"),
                                       nullptr, true, ":/icons/script--pencil.png");
    actionFullScreen = make_action(window, "actionFullScreen", tr("Full Screen"), nullptr, true,
                                   ":/icons/monitor--plus.png");
    // The single-letter shortcuts have no modifier. These actions are in no menu, so they act only
    // because the loop after the menus adds them to the window.
    actionSelectAperture = make_action(window, "actionSelectAperture", tr("Select Aperture"), "A");
    actionSelectShutterSpeed =
        make_action(window, "actionSelectShutterSpeed", tr("Select Shutter Speed"), "S");
    actionSelectIso = make_action(window, "actionSelectIso", tr("Select Iso"), "I");
    actionSelectExposure = make_action(window, "actionSelectExposure", tr("Select Exposure"), "E");
    actionSelectQuality = make_action(window, "actionSelectQuality", tr("Select Quality"), "Q");
    actionSelectMeteringMode =
        make_action(window, "actionSelectMeteringMode", tr("Select Metering Mode"), "M");
    actionSelectWhiteBalance =
        make_action(window, "actionSelectWhiteBalance", tr("Select White Balance"), "W");
    actionTakePhoto = make_action(window, "actionTakePhoto", tr("Take Photo"), "T");
    actionRunScript = make_action(window, "actionRunScript", tr("Run Script"), "R");
    actionAutoFocus = make_action(window, "actionAutoFocus", tr("Auto Focus"), "F");
    actionNewDisplay = make_action(window, "actionNewDisplay", tr("New Display Window"));
    actionLoadScript = make_action(window, "actionLoadScript", tr("Load Script ..."), nullptr,
                                   false, ":/icons/script--plus.png");
    actionDownloadAll = make_action(window, "actionDownloadAll", tr("Download All"), nullptr, false,
                                    ":/icons/drive-download.png");
    actionBrowse = make_action(window, "actionBrowse", tr("Browse ..."), nullptr, false,
                               ":/icons/folder-open-image.png");
    actionCheckUpdate = make_action(window, "actionCheckUpdate", tr("Check for update ..."));
    // Esc goes through the same window-level loop as the single-letter actions.
    actionExitFullScreen =
        make_action(window, "actionExitFullScreen", tr("Exit Full Screen"), "Esc");
    actionLocateLog = make_action(window, "actionLocateLog", tr("Locate log file"));
    actionSendLog = make_action(window, "actionSendLog", tr("Send log file"));
    actionMultiShot = make_action(window, "actionMultiShot", tr("Multi Shot"), "Z");
    actionCameraDatabase = make_action(window, "actionCameraDatabase", tr("Camera Database"),
                                       nullptr, false, ":/icons/table--pencil.png");
    // Presets is checkable but has no icon, unlike the other entries in the Display menu.
    actionPresets = make_action(window, "actionPresets", tr("Presets"), nullptr, true);

    // menuBar creates the bar the first time it is asked for, so the menus below are added in the
    // order shown.
    QMenuBar* bar = window->menuBar();
    menuFile = bar->addMenu(tr("File"));
    menuFile->setObjectName(QStringLiteral("menuFile"));
    menuFile->addAction(actionOptions);
    menuFile->addSeparator();
    menuFile->addAction(actionExit);
    menuDisplay = bar->addMenu(tr("Display"));
    menuDisplay->setObjectName(QStringLiteral("menuDisplay"));
    menuDisplay->addAction(actionNewDisplay);
    menuDisplay->addAction(actionFullScreen);
    menuDisplay->addSeparator();
    menuDisplay->addAction(actionCameraControls);
    menuDisplay->addAction(actionScriptControls);
    menuDisplay->addAction(actionPhotos);
    menuDisplay->addAction(actionLog);
    menuDisplay->addAction(actionPresets);
    menuDisplay->addSeparator();
    menuDisplay->addAction(actionResetLayout);
    menuPhotos = bar->addMenu(tr("Photos"));
    menuPhotos->setObjectName(QStringLiteral("menuPhotos"));
    menuPhotos->addAction(actionBrowse);
    menuPhotos->addAction(actionDownloadAll);
    menuTools = bar->addMenu(tr("Tools"));
    menuTools->setObjectName(QStringLiteral("menuTools"));
    menuTools->addAction(actionCameraDatabase);
    menuScripts = bar->addMenu(tr("Scripts"));
    menuScripts->setObjectName(QStringLiteral("menuScripts"));
    menuScripts->addAction(actionLoadScript);
    // Load Script is followed by a separator, and this function adds nothing after it.
    menuScripts->addSeparator();
    menuHelp = bar->addMenu(tr("Help"));
    menuHelp->setObjectName(QStringLiteral("menuHelp"));
    menuHelp->addAction(actionLocateLog);
    menuHelp->addAction(actionSendLog);
    menuHelp->addAction(actionCheckUpdate);
    menuHelp->addAction(actionAbout);

    // Shortcuts that work without opening a menu.
    for (QAction* action :
         {actionSelectAperture, actionSelectShutterSpeed, actionSelectIso, actionSelectExposure,
          actionSelectQuality, actionSelectMeteringMode, actionSelectWhiteBalance, actionTakePhoto,
          actionAutoFocus, actionMultiShot, actionRunScript, actionExitFullScreen})
        window->addAction(action);

    // Each dock title matches the text of the menu entry shown for it, except the log dock, which
    // is titled "Log Viewer".
    dockCameraControls = make_dock(window, "dockCameraControls", tr("Camera Controls"));
    dockPhotoList = make_dock(window, "dockPhotoList", tr("Photos"));
    dockScriptControls = make_dock(window, "dockScriptControls", tr("Script Controls"));
    dockPresetControls = make_dock(window, "dockPresetControls", tr("Presets"));
    dockLogViewer = make_dock(window, "dockLogViewer", tr("Log Viewer"));
}

} // namespace velk::fennick
