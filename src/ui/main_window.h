// MainWindow: the photo display in the middle, the dock panels around it, the menus and
// the keyboard shortcuts. Main thread.
#pragma once

#include <QMainWindow>

#include "ui/ui_main_window.h"

namespace velk::fennick {

class CameraControls;
class DisplayWidget;
class Logic;
class PhotoList;
class PresetControls;

class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    MainWindow(Logic& logic, QWidget* parent = nullptr);
    // Leaves full screen and stores the window's geometry and state.
    ~MainWindow() override;

    DisplayWidget* Display() { return m_display; }
    CameraControls* Controls() { return m_cameraControls; }
    PhotoList* Photos() { return m_photoList; }
    PresetControls* Presets() { return m_presetControls; }
    Ui_MainWindow& Ui() { return m_ui; }
    // The scripts of the resource folder's "scripts" folder as the Scripts menu lists
    // them: (text, full path), "fennick_stub.tcl" left out, '_' shown as blanks.
    static QList<QPair<QString, QString>> ListScripts(const QString& folder);

  public slots:
    virtual void show();
    virtual void handleResetLayout();
    virtual void handleNewDisplay();
    virtual void exitFullScreen();
    virtual void enableFullScreen(bool on);
    virtual void handleLoadScript();
    virtual void handleStartUpload();

  private:
    void ConnectDock(QDockWidget* dock, QAction* action);
    void FillScriptsMenu();
    void PlaceDocks();
    bool TallerThanScreen() const;

    Logic& m_logic;
    Ui_MainWindow m_ui;
    DisplayWidget* m_display = nullptr;
    CameraControls* m_cameraControls = nullptr;
    PhotoList* m_photoList = nullptr;
    PresetControls* m_presetControls = nullptr;
};

} // namespace velk::fennick
