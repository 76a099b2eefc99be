// The camera controls' widgets, built in code.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace velk::fennick {

// Holds non-owning pointers to the widgets setupUi creates; Qt's parent chain of the widget passed
// in owns them. All are null until setupUi has run. Calling it again creates a second set of
// widgets and overwrites these pointers, while the old widgets stay with their parent.
struct Ui_CameraControls {
    QComboBox* comboboxCameraList = nullptr;
    QPushButton* buttonConnect = nullptr;
    QPushButton* buttonDisconnect = nullptr;
    QPushButton* buttonRefreshList = nullptr;
    QPushButton* buttonShoot = nullptr;
    QPushButton* buttonAutoFocus = nullptr;
    QPushButton* buttonVideo = nullptr;
    // groupBox_2 holds the storage combo, and this one holds the two battery labels.
    QGroupBox* groupBox = nullptr; // "Power"
    QLabel* labelBatteryIcon = nullptr;
    QLabel* labelBatteryText = nullptr;
    QGroupBox* groupBox_2 = nullptr; // "Storage"
    QComboBox* comboboxStorage = nullptr;
    QGroupBox* groupLiveView = nullptr;
    QCheckBox* checkboxLiveView = nullptr;
    QCheckBox* checkboxZoom = nullptr;
    QCheckBox* checkboxDof = nullptr;
    QCheckBox* checkboxRecord = nullptr;
    // The fields are declared in Far/Near pairs by step size, but setupUi places the buttons
    // largest step farther first.
    QToolButton* buttonFocusFar1 = nullptr;
    QToolButton* buttonFocusNear1 = nullptr;
    QToolButton* buttonFocusFar2 = nullptr;
    QToolButton* buttonFocusNear2 = nullptr;
    QToolButton* buttonFocusFar3 = nullptr;
    QToolButton* buttonFocusNear3 = nullptr;
    QComboBox* comboboxAperture = nullptr;
    QComboBox* comboboxShutterSpeed = nullptr;
    QComboBox* comboboxIso = nullptr;
    QComboBox* comboboxExposure = nullptr;
    QComboBox* comboboxQuality = nullptr;
    QComboBox* comboboxProgramMode = nullptr;
    QComboBox* comboboxMeteringMode = nullptr;
    QComboBox* comboboxFocusMode = nullptr;
    QComboBox* comboboxWhiteBalance = nullptr;
    QGroupBox* groupBulbTimer = nullptr;
    QLabel* labelBulbTimer = nullptr;
    // Holds the bulb exposure time in seconds, from 0.01 to 100000.
    QDoubleSpinBox* spinboxBulbTimer = nullptr;
    QLabel* labelBulbTimerSeconds = nullptr;

    // Builds everything on widget, which must exist and is given the object name "CameraControls".
    void setupUi(QWidget* widget);
};

} // namespace velk::fennick
