// The camera controls.
#include "ui/camera_controls.h"

#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "controller/logic.h"
#include "core/camera_database.h"
#include "ui/utilities.h"

namespace velk::fennick {

namespace {

// A camera id travels in a row's data as its number and index packed in 64 bits, as the
// display widget's camera list carries it.
QVariant pack_id(const cameraid_t& id) {
    // The number fills the high 32 bits and the index the low 32; for example, number 2 and index
    // 5 pack to 0x0000000200000005.
    return QVariant::fromValue((qulonglong(uint32_t(id.number)) << 32) | id.index);
}

// This fails only for a row without data. The high half is read back as a signed number, so a
// negative number packed by pack_id comes back negative.
bool unpack_id(const QVariant& data, cameraid_t& id) {
    if (!data.isValid())
        return false;
    qulonglong packed = data.toULongLong();
    id.number = int32_t(uint32_t(packed >> 32));
    id.index = uint32_t(packed & 0xffffffffu);
    return true;
}

// The battery level as a whole percentage, rounded (0.35 is 35, not 34).
int battery_percent(float level) { return int(std::lround(double(level) * 100.0)); }

// A disconnected camera or a negative level counts as unknown, which gives the "?" text and the
// exclamation picture in both battery helpers.
bool battery_known(bool connected, float level) { return connected && level >= 0.0f; }

} // namespace

// The constructor fills the property table, wires every control to a controller slot, then
// registers as a listener and builds the camera list. Building the list also sets the surface's
// active camera through handleCameraList.
CameraControls::CameraControls(Logic& logic, QWidget* parent) : QWidget(parent), m_logic(logic) {
    m_ui.setupUi(this);
    // A longer exposure than the camera service accepts would only be refused.
    m_ui.spinboxBulbTimer->setMaximum(double(CAMERA_MaxBulbSeconds));

    // This array is indexed by CameraProperty::Type, so its order must follow that enumeration.
    // The null entry at position 7 is a property without a combo box, which updateProperties
    // skips.
    QComboBox* combos[CameraProperty::Count] = {
        m_ui.comboboxAperture,     m_ui.comboboxShutterSpeed,
        m_ui.comboboxIso,          m_ui.comboboxExposure,
        m_ui.comboboxQuality,      m_ui.comboboxProgramMode,
        m_ui.comboboxMeteringMode, nullptr,
        m_ui.comboboxFocusMode,    m_ui.comboboxWhiteBalance,
        m_ui.comboboxStorage};
    // Each m_versions entry takes its combo box and its property type from its position; the
    // remembered versions start at their initial values, so the first update rebuilds every combo
    // box.
    for (uint32_t i = 0; i < CameraProperty::Count; ++i) {
        m_versions[i].combo = combos[i];
        m_versions[i].type = CameraProperty::Type(i);
    }

    connect(m_ui.comboboxCameraList, &QComboBox::currentIndexChanged, this,
            &CameraControls::handleCameraList);
    connect(m_ui.buttonConnect, &QPushButton::clicked, &logic, &Logic::handleConnect);
    connect(m_ui.buttonDisconnect, &QPushButton::clicked, &logic, &Logic::handleDisconnect);
    connect(m_ui.buttonRefreshList, &QPushButton::clicked, &logic, &Logic::handleRefreshList);
    // The controller holds the timer, so T and the display's Shoot use it too.
    connect(m_ui.spinboxBulbTimer, &QDoubleSpinBox::valueChanged, &logic, &Logic::handleBulbTimer);
    // valueChanged fires only on later edits, so the spin box's starting value is pushed to the
    // controller once here.
    logic.handleBulbTimer(m_ui.spinboxBulbTimer->value());
    connect(m_ui.buttonShoot, &QPushButton::clicked, this, &CameraControls::handleShoot);
    connect(m_ui.buttonAutoFocus, &QPushButton::clicked, &logic, &Logic::handleAutoFocus);
    connect(m_ui.buttonVideo, &QPushButton::clicked, &logic, &Logic::handleToggleVideo);
    connect(m_ui.checkboxLiveView, &QCheckBox::clicked, &logic, &Logic::handleLiveView);
    connect(m_ui.checkboxZoom, &QCheckBox::clicked, &logic, &Logic::handleZoom);
    connect(m_ui.checkboxDof, &QCheckBox::clicked, &logic, &Logic::handleDof);
    connect(m_ui.checkboxRecord, &QCheckBox::clicked, &logic, &Logic::handleRecord);
    connect(m_ui.buttonFocusNear1, &QToolButton::clicked, &logic, &Logic::handleFocusNear1);
    connect(m_ui.buttonFocusNear2, &QToolButton::clicked, &logic, &Logic::handleFocusNear2);
    connect(m_ui.buttonFocusNear3, &QToolButton::clicked, &logic, &Logic::handleFocusNear3);
    connect(m_ui.buttonFocusFar1, &QToolButton::clicked, &logic, &Logic::handleFocusFar1);
    connect(m_ui.buttonFocusFar2, &QToolButton::clicked, &logic, &Logic::handleFocusFar2);
    connect(m_ui.buttonFocusFar3, &QToolButton::clicked, &logic, &Logic::handleFocusFar3);
    ConnectProperty(m_ui.comboboxAperture, &Logic::handleAperture);
    ConnectProperty(m_ui.comboboxShutterSpeed, &Logic::handleShutterSpeed);
    ConnectProperty(m_ui.comboboxIso, &Logic::handleIso);
    ConnectProperty(m_ui.comboboxExposure, &Logic::handleExposure);
    ConnectProperty(m_ui.comboboxQuality, &Logic::handleQuality);
    ConnectProperty(m_ui.comboboxProgramMode, &Logic::handleProgramMode);
    ConnectProperty(m_ui.comboboxMeteringMode, &Logic::handleMeteringMode);
    ConnectProperty(m_ui.comboboxFocusMode, &Logic::handleFocusMode);
    ConnectProperty(m_ui.comboboxWhiteBalance, &Logic::handleWhiteBalance);
    ConnectProperty(m_ui.comboboxStorage, &Logic::handleStorage);

    logic.Surface().AddListener(this);
    populateList();
}

// The listener added in the constructor is removed here, so the surface no longer calls
// EventNotify on a destroyed panel.
CameraControls::~CameraControls() { m_logic.Surface().RemoveListener(this); }

void CameraControls::ConnectProperty(QComboBox* combo, void (Logic::*slot)(int)) {
    // Only a user's pick reaches the camera: rows selected from code do not.
    connect(combo, &QComboBox::activated, &m_logic, slot);
}

void CameraControls::handleShoot() { m_logic.handleShoot(); }

// The select slots only move keyboard focus to their combo box. The value itself changes only when
// the user activates a row there.
void CameraControls::Select(QComboBox* combo) { combo->setFocus(Qt::ShortcutFocusReason); }
void CameraControls::selectAperture() { Select(m_ui.comboboxAperture); }
void CameraControls::selectShutterSpeed() { Select(m_ui.comboboxShutterSpeed); }
void CameraControls::selectIso() { Select(m_ui.comboboxIso); }
void CameraControls::selectExposure() { Select(m_ui.comboboxExposure); }
void CameraControls::selectQuality() { Select(m_ui.comboboxQuality); }
void CameraControls::selectMeteringMode() { Select(m_ui.comboboxMeteringMode); }
void CameraControls::selectWhiteBalance() { Select(m_ui.comboboxWhiteBalance); }

// Rebuilds the camera choice from the surface's valid cameras, sorted by label. It restores the
// previous pick when possible and then applies the resulting row through handleCameraList.
void CameraControls::populateList() {
    CameraDataSurface& surface = m_logic.Surface();
    // What the user had chosen survives the rebuild when it still exists, so a camera
    // joining or a new detection does not move the controls to another camera.
    bool wasMultiple = m_chosenMultiple;
    cameraid_t previous = m_chosen;

    std::vector<std::pair<QString, cameraid_t>> rows;
    for (const camera_t& camera : surface.cameras) {
        if (!camera.valid)
            continue;
        QString label;
        compute_camera_label(camera, label);
        rows.emplace_back(label, camera.id);
    }
    // The sort is stable, so cameras with equal labels keep their order in the surface.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    QComboBox* combo = m_ui.comboboxCameraList;
    // Signals are blocked so that clear and setCurrentIndex do not call handleCameraList for
    // intermediate rows. It runs once at the end, with the final row.
    combo->blockSignals(true);
    combo->clear();
    // With two or more cameras, row 0 is "Multiple Cameras" and row 1 a separator, so cameras
    // start at row 2; with one camera they start at row 0.
    bool multiple = rows.size() >= 2;
    if (multiple) {
        combo->addItem(tr("Multiple Cameras"), pack_id(cameraid_t{}));
        combo->insertSeparator(1);
    }
    int first = combo->count();
    // The first camera row is the fallback. A value of -1 leaves the combo box without a current
    // row when there are no cameras.
    int selected = rows.empty() ? -1 : first;
    for (const auto& [label, id] : rows) {
        // Example: cameras "A" and "B" with B chosen before give rows Multiple (0), separator (1),
        // A (2) and B (3); B is found while its row is 3, so row 3 is selected.
        if (!wasMultiple && id == previous)
            selected = combo->count();
        combo->addItem(label, pack_id(id));
    }
    // If every camera was picked and there are still two or more, row 0 is restored. With fewer
    // cameras, the first camera row stays selected.
    if (multiple && wasMultiple)
        selected = 0;
    combo->setCurrentIndex(selected);
    combo->blockSignals(false);
    // This version is remembered so that EventNotify can tell when the camera database has changed
    // since the list was built.
    m_database = camera_database_version();
    handleCameraList(selected);
}

void CameraControls::handleCameraList(int row) {
    CameraDataSurface& surface = m_logic.Surface();
    QComboBox* combo = m_ui.comboboxCameraList;
    cameraid_t id;
    // Only a row in range whose data unpacks changes the surface's choice.
    if (row >= 0 && row < combo->count() && unpack_id(combo->itemData(row), id)) {
        // Row 0 is taken as "Multiple Cameras" only when its id number is negative and the list
        // has more than one row. The lone camera of a one-camera list, also at row 0, falls to the
        // next branch.
        if (row == 0 && id.number < 0 && combo->count() >= 2) {
            // Every camera: requests go to all, the first camera answers for the controls.
            for (const camera_t& camera : surface.cameras) {
                if (camera.valid) {
                    surface.activeCamera = camera.id;
                    break;
                }
            }
            surface.allCameras = true;
            m_chosenMultiple = true;
        } else if (id.number >= 0) {
            surface.activeCamera = id;
            surface.allCameras = false;
            m_chosen = id;
            m_chosenMultiple = false;
        }
    } else if (combo->count() == 0) {
        surface.allCameras = false;
    }
    updateControls();
}

void CameraControls::EventNotify(const CameraEvent& event) {
    switch (event.type) {
    case BROADCAST_CameraStatus:
        // A name may have changed in the camera database. Otherwise only the camera the
        // controls show matters: every live view frame of every camera reports a status.
        if (!version_equal(m_database, camera_database_version()))
            populateList();
        else if (event.camera == m_logic.Surface().activeCamera)
            updateControls();
        break;
    case BROADCAST_Status:
    case BROADCAST_CameraList: populateList(); break;
    case BROADCAST_PropertyStatus: updateProperties(); break;
    default: break;
    }
}

// A level above 1 means external power; otherwise the level is shown as a rounded percentage, for
// example 0.5 as "50 %".
QString CameraControls::BatteryText(bool connected, float level) {
    if (!battery_known(connected, level))
        return QStringLiteral("?");
    if (level > 1.0f)
        return QStringLiteral("A/C");
    return QString::asprintf("%d %%", battery_percent(level));
}

QString CameraControls::BatteryIcon(bool connected, float level) {
    if (!battery_known(connected, level))
        return QStringLiteral(":/icons/battery--exclamation.png");
    if (level > 1.0f)
        return QStringLiteral(":/icons/battery-plug.png");
    // The thresholds apply to the rounded percentage: 0.5 gives 50 and the normal picture, 0.1
    // gives 10 and the low one, and 0.09 gives 9 and the empty one.
    int percent = battery_percent(level);
    if (percent >= 90)
        return QStringLiteral(":/icons/battery-full.png");
    if (percent >= 35)
        return QStringLiteral(":/icons/battery.png");
    if (percent >= 10)
        return QStringLiteral(":/icons/battery-low.png");
    return QStringLiteral(":/icons/battery-empty.png");
}

// Every control is derived from the active camera: an invalid or disconnected camera disables
// shooting, focus and live view. Then the property combo boxes and the current list label are
// refreshed.
void CameraControls::updateControls() {
    const CameraDataSurface& surface = m_logic.Surface();
    const camera_t& camera = surface.GetActiveCamera();
    bool connected = camera.valid && camera.connected;
    bool live = connected && camera.liveViewEnabled;
    bool any = std::any_of(surface.cameras.begin(), surface.cameras.end(),
                           [](const camera_t& c) { return c.valid; });

    // Shooting stays off while bulb is enabled on a camera that does not support bulb.
    m_ui.buttonShoot->setEnabled(connected && !(camera.bulbEnabled && !camera.bulbSupported));
    m_ui.buttonAutoFocus->setEnabled(connected && camera.autoFocusSupported);
    m_ui.buttonVideo->setEnabled(connected && camera.videoSupported);
    m_ui.buttonVideo->setText(connected && camera.videoEnabled ? tr("STOP Video") : tr("Video"));
    m_ui.checkboxLiveView->setEnabled(connected && camera.liveViewSupported);
    m_ui.checkboxLiveView->setChecked(live);
    m_ui.checkboxZoom->setEnabled(live);
    m_ui.checkboxZoom->setChecked(connected && camera.liveViewZoomEnabled);
    m_ui.checkboxDof->setEnabled(live && camera.dofSupported);
    m_ui.checkboxDof->setChecked(connected && camera.dofEnabled);
    // Recording and the six focus steps need live view running.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_ui.checkboxRecord, m_ui.buttonFocusFar1, m_ui.buttonFocusFar2, m_ui.buttonFocusFar3,
             m_ui.buttonFocusNear1, m_ui.buttonFocusNear2, m_ui.buttonFocusNear3})
        widget->setEnabled(live);
    bool bulb = connected && camera.bulbSupported && camera.bulbEnabled;
    m_ui.groupBulbTimer->setEnabled(bulb);
    m_ui.labelBulbTimer->setEnabled(bulb);
    // The bulb timer group is hidden, not just disabled, when bulb is not in use.
    m_ui.groupBulbTimer->setVisible(bulb);

    // With no cameras, neither connect nor disconnect applies. With every camera chosen, both stay
    // enabled, since the cameras may be in different states. Otherwise they follow the active
    // camera.
    if (!any) {
        m_ui.buttonConnect->setEnabled(false);
        m_ui.buttonDisconnect->setEnabled(false);
    } else if (surface.allCameras) {
        m_ui.buttonConnect->setEnabled(true);
        m_ui.buttonDisconnect->setEnabled(true);
    } else {
        m_ui.buttonConnect->setEnabled(!connected);
        m_ui.buttonDisconnect->setEnabled(connected);
    }

    m_ui.labelBatteryText->setText(BatteryText(connected, camera.batteryLevel));
    QString icon = BatteryIcon(connected, camera.batteryLevel);
    // The pixmap is reloaded only when the picture path changes, because this runs on every status
    // of the active camera.
    if (icon != m_batteryIcon) {
        m_batteryIcon = icon;
        m_ui.labelBatteryIcon->setPixmap(QPixmap(icon));
    }

    updateProperties();

    // A camera whose name changed shows its new label.
    QComboBox* combo = m_ui.comboboxCameraList;
    // Only a single-camera pick is relabelled. setItemText changes the current row in place,
    // without re-sorting, so the row keeps its place until the next populateList.
    if (!surface.allCameras && camera.valid && combo->currentIndex() >= 0) {
        QString label;
        compute_camera_label(camera, label);
        if (combo->currentText() != label)
            combo->setItemText(combo->currentIndex(), label);
    }
}

void CameraControls::updateProperties() {
    for (PropertyVersion& pv : m_versions)
        if (pv.combo != nullptr)
            updateComboBox(pv);
}

// A combo box is cleared and disabled when the active camera has no settings. Otherwise it is
// refilled from the value names when the camera or the range version changed, and re-selected when
// the value version changed.
void CameraControls::updateComboBox(PropertyVersion& pv) {
    const CameraDataSurface& surface = m_logic.Surface();
    const camera_t& camera = surface.GetActiveCamera();
    // Settings are looked up by the camera's index, while pv.camera remembers the camera's number.
    const CameraSettings* settings =
        camera.valid && camera.connected ? surface.GetSettings(long(camera.id.index)) : nullptr;
    QComboBox* combo = pv.combo;
    if (settings == nullptr) {
        combo->clear();
        combo->setEnabled(false);
        // The remembered versions go back to their initial values, as if the combo box had never
        // been filled.
        pv.camera = -1;
        pv.valueVersion = uint32_t(-1);
        pv.rangeVersion = uint32_t(-1);
        return;
    }
    const property_value_t& property = settings->GetProperty(pv.type);
    const property_range_t& range = settings->GetRange(pv.type);
    bool otherCamera = camera.id.number != pv.camera;
    // Example: the same camera with an unchanged range version skips the refill, and then only a
    // new value version can move the selection.
    bool rebuilt = otherCamera || property.rangeVersion != pv.rangeVersion;
    if (rebuilt) {
        combo->clear();
        for (const stringid_t& name : range.names)
            combo->addItem(QString::fromUtf8(name.text, int(name.length)));
        combo->setCurrentIndex(-1); // no row until the value says which
    }
    if (rebuilt || property.version != pv.valueVersion) {
        // The value is a row index. Example: value 2 with five names selects row 2, while value 7
        // with five names, or an invalid value, leaves the current row as it is (-1 after a
        // refill).
        int row = property.valid ? int(property.value) : -1;
        if (property.valid && property.value < uint32_t(combo->count()) &&
            row != combo->currentIndex())
            combo->setCurrentIndex(row);
    }
    combo->setEnabled(property.valid);
    pv.camera = camera.id.number;
    pv.valueVersion = property.version;
    pv.rangeVersion = property.rangeVersion;
}

// The controls are brought up to date with the surface whenever the panel becomes visible.
void CameraControls::showEvent(QShowEvent* event) {
    updateControls();
    QWidget::showEvent(event);
}

} // namespace velk::fennick
