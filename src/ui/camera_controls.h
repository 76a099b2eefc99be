// CameraControls: the dock panel that picks the camera (or every camera), connects and
// disconnects, shoots (also bulb), focuses, drives live view and changes the exposure
// properties. It reads the controller's data surface and acts only through the
// controller's slots. Main thread.
#pragma once

#include <QWidget>
#include <cstdint>

#include "ui/ui_camera_controls.h"
#include "velk/camera/client/camera_event.h"
#include "velk/core/version.h"

namespace velk::fennick {

class Logic;

class CameraControls final : public QWidget {
    Q_OBJECT

  public:
    // What a property's combo box shows, so that it is rebuilt only when the camera or
    // the value list changed and re-selected only when the value changed.
    struct PropertyVersion {
        QComboBox* combo = nullptr; // null for a property without one (drive mode)
        CameraProperty::Type type = CameraProperty::Aperture;
        int32_t camera = -1;
        uint32_t valueVersion = uint32_t(-1);
        uint32_t rangeVersion = uint32_t(-1);
    };

    // Registers with the controller's data surface and builds the list and controls.
    explicit CameraControls(Logic& logic, QWidget* parent = nullptr);
    ~CameraControls() override;

    Ui_CameraControls& Ui() { return m_ui; }
    const PropertyVersion& Version(CameraProperty::Type type) const { return m_versions[type]; }

    // The battery text and the resource path of its picture for a level (0..1, below 0
    // unknown, above 1 external power); "?" when the camera is not connected.
    static QString BatteryText(bool connected, float level);
    static QString BatteryIcon(bool connected, float level);

    // The data surface's listener.
    void EventNotify(const CameraEvent& event);

  public slots:
    void handleShoot();
    void handleCameraList(int row);
    void selectAperture();
    void selectShutterSpeed();
    void selectIso();
    void selectExposure();
    void selectQuality();
    void selectMeteringMode();
    void selectWhiteBalance();
    void populateList();
    void updateControls();
    void updateProperties();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void updateComboBox(PropertyVersion& pv);
    void ConnectProperty(QComboBox* combo, void (Logic::*slot)(int));
    void Select(QComboBox* combo);

    Logic& m_logic;
    Ui_CameraControls m_ui;
    PropertyVersion m_versions[CameraProperty::Count];
    version_t m_database{0, 0};
    // The user's last pick, which a rebuild of the list restores when it still exists
    // (the surface forgets its active camera with every new camera list).
    cameraid_t m_chosen;
    bool m_chosenMultiple = false;
    QString m_batteryIcon; // the picture the battery label shows
};

} // namespace velk::fennick
