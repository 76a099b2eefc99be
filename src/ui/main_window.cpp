// The main window.
#include "ui/main_window.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <utility>

#include "controller/logic.h"
#include "ui/camera_controls.h"
#include "ui/display_widget.h"
#include "ui/photo_list.h"
#include "ui/preset_controls.h"
#include "velk/core/path.h"

namespace velk::fennick {

namespace {

// A dock whose panel comes with a later part of the window shows what it will hold.
QWidget* placeholder(const QString& text) {
    QLabel* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Disabled, so Qt draws the text greyed.
    label->setEnabled(false);
    return label;
}

// Returns an empty string when the resource folder cannot be found; ListScripts then returns no
// scripts and the Scripts menu stays empty. The path buffer is released in both cases.
QString resource_scripts_folder() {
    pathname_t folder;
    pathname_initialise(folder);
    QString path;
    if (path_get_resource(folder))
        path = QDir(QString::fromUtf8(folder.path.view.text)).filePath(QStringLiteral("scripts"));
    pathname_release(folder);
    return path;
}

} // namespace

MainWindow::MainWindow(Logic& logic, QWidget* parent) : QMainWindow(parent), m_logic(logic) {
    setObjectName(QStringLiteral("MainWindow"));
    // setupUi creates the docks, actions and menus that everything below fills and connects, so it
    // runs first.
    m_ui.setupUi(this);
    m_display = new DisplayWidget(logic, this);
    setCentralWidget(m_display);
    // Only this central display follows viewPhoto; displays opened by handleNewDisplay are not
    // connected here.
    connect(&logic, &Logic::viewPhoto, m_display, &DisplayWidget::handleViewPhoto);

    m_cameraControls = new CameraControls(logic);
    m_photoList = new PhotoList(logic);
    m_presetControls = new PresetControls(logic);
    m_ui.dockCameraControls->setWidget(m_cameraControls);
    m_ui.dockPhotoList->setWidget(m_photoList);
    m_ui.dockScriptControls->setWidget(placeholder(tr("Script controls")));
    m_ui.dockPresetControls->setWidget(m_presetControls);
    m_ui.dockLogViewer->setWidget(placeholder(tr("Log")));
    ConnectDock(m_ui.dockCameraControls, m_ui.actionCameraControls);
    ConnectDock(m_ui.dockPhotoList, m_ui.actionPhotos);
    ConnectDock(m_ui.dockScriptControls, m_ui.actionScriptControls);
    ConnectDock(m_ui.dockPresetControls, m_ui.actionPresets);
    ConnectDock(m_ui.dockLogViewer, m_ui.actionLog);

    connect(m_ui.actionExit, &QAction::triggered, this, &QWidget::close);
    connect(m_ui.actionResetLayout, &QAction::triggered, this, &MainWindow::handleResetLayout);
    connect(m_ui.actionFullScreen, &QAction::toggled, this, &MainWindow::enableFullScreen);
    connect(m_ui.actionExitFullScreen, &QAction::triggered, this, &MainWindow::exitFullScreen);
    connect(m_ui.actionNewDisplay, &QAction::triggered, this, &MainWindow::handleNewDisplay);
    // The casts pick the member with exactly this signature, as a pointer-to-member connect needs
    // one unambiguous function.
    connect(m_ui.actionTakePhoto, &QAction::triggered, &logic,
            static_cast<void (Logic::*)()>(&Logic::handleShoot));
    connect(m_ui.actionAutoFocus, &QAction::triggered, &logic, &Logic::handleAutoFocus);
    connect(m_ui.actionMultiShot, &QAction::triggered, &logic, &Logic::handleMultiShot);
    connect(m_ui.actionDownloadAll, &QAction::triggered, &logic, &Logic::handleDownloadAll);
    connect(m_ui.actionBrowse, &QAction::triggered, &logic, &Logic::handleBrowse);
    connect(m_ui.actionLocateLog, &QAction::triggered, &logic, &Logic::handleLocateLog);
    connect(m_ui.actionRunScript, &QAction::triggered, &logic,
            static_cast<bool (Logic::*)()>(&Logic::RunScript));
    // The one-letter shortcuts lead straight to a property's list.
    const std::pair<QAction*, void (CameraControls::*)()> selections[] = {
        {m_ui.actionSelectAperture, &CameraControls::selectAperture},
        {m_ui.actionSelectShutterSpeed, &CameraControls::selectShutterSpeed},
        {m_ui.actionSelectIso, &CameraControls::selectIso},
        {m_ui.actionSelectExposure, &CameraControls::selectExposure},
        {m_ui.actionSelectQuality, &CameraControls::selectQuality},
        {m_ui.actionSelectMeteringMode, &CameraControls::selectMeteringMode},
        {m_ui.actionSelectWhiteBalance, &CameraControls::selectWhiteBalance}};
    // Each shortcut action opens the matching property list of the camera controls panel.
    for (const auto& [action, slot] : selections)
        connect(action, &QAction::triggered, m_cameraControls, slot);
    // Panels and dialogs that come with later parts of the window: their actions stay
    // visible but do nothing until then.
    for (QAction* action : {m_ui.actionOptions, m_ui.actionAbout, m_ui.actionLoadScript,
                            m_ui.actionCheckUpdate, m_ui.actionSendLog, m_ui.actionCameraDatabase})
        action->setEnabled(false);
    FillScriptsMenu();

    // The keys read here are the ones the destructor writes.
    QSettings settings;
    if (settings.contains(QStringLiteral("windowState"))) {
        PlaceDocks(); // every dock needs a place before a saved state can move it
        // restoreState finds the docks by their object names and moves them from the default
        // places just set.
        restoreState(settings.value(QStringLiteral("windowState")).toByteArray());
        restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    } else {
        PlaceDocks();
        // A first start fills most of the screen, so the display has room.
        if (const QScreen* screen = this->screen())
            resize(screen->availableGeometry().size() * 3 / 4);
    }
}

MainWindow::~MainWindow() {
    // Leaving full screen first keeps the stored geometry from reopening the window full screen on
    // the next start.
    if (isFullScreen())
        showNormal();
    QSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState());
}

void MainWindow::ConnectDock(QDockWidget* dock, QAction* action) {
    // triggered passes the action's checked state straight to setVisible. visibilityChanged also
    // fires when a tabbed dock's tab loses the front, so the action follows isHidden rather than
    // the signal's value and stays checked for a dock that is merely behind another tab.
    connect(action, &QAction::triggered, dock, &QDockWidget::setVisible);
    connect(dock, &QDockWidget::visibilityChanged, action,
            [dock, action](bool) { action->setChecked(!dock->isHidden()); });
}

void MainWindow::PlaceDocks() {
    // Every dock is hidden and docked first, so floating or rearranged docks all go back before
    // they are re-added.
    for (QDockWidget* dock : {m_ui.dockCameraControls, m_ui.dockPhotoList, m_ui.dockScriptControls,
                              m_ui.dockPresetControls, m_ui.dockLogViewer}) {
        dock->hide();
        dock->setFloating(false);
    }
    // Docks added to the same area stack in this order: camera controls above photos on the left,
    // presets above scripts on the right.
    addDockWidget(Qt::LeftDockWidgetArea, m_ui.dockCameraControls);
    addDockWidget(Qt::LeftDockWidgetArea, m_ui.dockPhotoList);
    addDockWidget(Qt::RightDockWidgetArea, m_ui.dockPresetControls);
    addDockWidget(Qt::RightDockWidgetArea, m_ui.dockScriptControls);
    addDockWidget(Qt::BottomDockWidgetArea, m_ui.dockLogViewer);
    m_ui.dockCameraControls->show();
    m_ui.dockPhotoList->show();
    // The menu checks are set directly to match the two docks left showing.
    m_ui.actionCameraControls->setChecked(true);
    m_ui.actionPhotos->setChecked(true);
    m_ui.actionScriptControls->setChecked(false);
    m_ui.actionPresets->setChecked(false);
    m_ui.actionLog->setChecked(false);
}

// Lists only readable files, sorted by name. completeBaseName drops just the last suffix:
// "white_balance.tcl" becomes "white balance", "a.b_c.tcl" becomes "a.b c". An empty folder path
// gives an empty list.
QList<QPair<QString, QString>> MainWindow::ListScripts(const QString& folder) {
    QList<QPair<QString, QString>> scripts;
    if (folder.isEmpty())
        return scripts;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == QStringLiteral("fennick_stub.tcl"))
            continue;
        QString text = entry.completeBaseName();
        text.replace(QLatin1Char('_'), QLatin1Char(' '));
        scripts.append({text, entry.absoluteFilePath()});
    }
    return scripts;
}

void MainWindow::FillScriptsMenu() {
    for (const auto& script : ListScripts(resource_scripts_folder())) {
        QAction* action = m_ui.menuScripts->addAction(script.first);
        // The full path rides in the action's data, where handleLoadScript reads it back through
        // sender().
        action->setData(script.second);
        connect(action, &QAction::triggered, this, &MainWindow::handleLoadScript);
    }
}

bool MainWindow::TallerThanScreen() const {
    const QScreen* screen = this->screen();
    // frameGeometry includes the title bar; with no screen the window never counts as too tall.
    return screen != nullptr && frameGeometry().height() > screen->availableGeometry().height();
}

void MainWindow::show() {
    QMainWindow::show();
    // Resets the full screen action and its text to the normal state, whatever state was restored.
    exitFullScreen();
    if (TallerThanScreen())
        handleResetLayout();
}

void MainWindow::handleResetLayout() {
    exitFullScreen();
    // Updates stay off while the docks move, so the intermediate layouts are not painted.
    setUpdatesEnabled(false);
    PlaceDocks();
    adjustSize();
    // When the default layout is still too tall, the log floats and the photo list moves to the
    // right area, then the size is fitted again.
    if (TallerThanScreen()) {
        m_ui.dockLogViewer->setFloating(true);
        addDockWidget(Qt::RightDockWidgetArea, m_ui.dockPhotoList);
        adjustSize();
    }
    setUpdatesEnabled(true);
}

void MainWindow::handleNewDisplay() {
    // A top-level window deleted on close, which takes its DisplayWidget with it.
    QWidget* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(tr("Fennick Display"));
    window->setWindowIcon(QIcon(QStringLiteral(":/icons/fennick.png")));
    QVBoxLayout* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DisplayWidget(m_logic, window));
    // Closes with the main window.
    connect(this, &QObject::destroyed, window, &QWidget::close);
    window->show();
}

void MainWindow::exitFullScreen() {
    // Either branch runs enableFullScreen(false) exactly once, so the text and window state are
    // reset even when the action was already unchecked.
    if (m_ui.actionFullScreen->isChecked())
        m_ui.actionFullScreen->setChecked(false); // toggled → enableFullScreen(false)
    else
        enableFullScreen(false);
}

void MainWindow::enableFullScreen(bool on) {
    if (on) {
        showFullScreen();
        m_ui.actionFullScreen->setText(tr("Exit Full Screen"));
        m_logic.receiveMessage("Press ESC to exit full screen");
    } else {
        // showNormal only when full screen, so a normal or maximised window is left as it is.
        if (isFullScreen())
            showNormal();
        m_ui.actionFullScreen->setText(tr("Full Screen"));
    }
}

void MainWindow::handleLoadScript() {
    QAction* action = qobject_cast<QAction*>(sender());
    // Only the actions made by FillScriptsMenu carry a path; any other sender is ignored.
    if (action == nullptr || !action->data().isValid())
        return;
    QByteArray path = action->data().toString().toUtf8();
    options_t& options = m_logic.Options();
    // The path is stored as UTF-8 and committed to the options before LoadScript, which then loads
    // this file.
    filename_set(options.scriptFile, string_make(path.constData()));
    options_commit(options);
    m_logic.LoadScript();
    m_ui.dockScriptControls->show();
}

void MainWindow::handleStartUpload() {}

} // namespace velk::fennick
