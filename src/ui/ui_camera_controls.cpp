// The camera controls' widgets: the camera list and its buttons, shooting, power and
// storage, live view with the focus steps, the property lists and the bulb timer.
#include "ui/ui_camera_controls.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QVBoxLayout>
#include <QWidget>

namespace velk::fennick {

namespace {

// Sets the object name and returns the same pointer with its own type, so a widget can be created,
// named and stored in one expression. Object names are what findChild and "#name" selectors in the
// style sheet, such as QFrame#frameDisplay, match against.
template <typename T> T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The button's text is given already translated, and its parent owns it.
QPushButton* make_button(QWidget* parent, const char* name, const QString& text) {
    return named(new QPushButton(text, parent), name);
}

// Every checkbox built this way gets a tooltip as well as its label text.
QCheckBox* make_check(QWidget* parent, const char* name, const QString& text, const QString& tip) {
    QCheckBox* box = named(new QCheckBox(text, parent), name);
    box->setToolTip(tip);
    return box;
}

// The icon is read from a Qt resource path, so the icon resources must be registered first, or the
// button shows no picture. With autoRaise the button stays flat until the mouse is over it.
QToolButton* make_focus(QWidget* parent, const char* name, const char* icon, const QString& tip) {
    QToolButton* button = named(new QToolButton(parent), name);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

// The size hint is based on 8 characters plus room for an icon instead of the longest item. A long
// property value therefore does not widen the controls.
QComboBox* make_combo(QWidget* parent, const char* name) {
    QComboBox* combo = named(new QComboBox(parent), name);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    return combo;
}

} // namespace

// Lays out from top to bottom: the camera list, its buttons, the shooting buttons, power and
// storage, live view, the property form and the bulb timer, with a stretch at the end. Each widget
// has widget or one of its group boxes as parent, and the layouts made without a parent are taken
// over when added, so Qt frees them all with widget. Every member pointer is null until this has
// run.
void Ui_CameraControls::setupUi(QWidget* widget) {
    // Every text is looked up under QWidget's translation context, not under a context of its own.
    auto tr = [](const char* text) { return QWidget::tr(text); };
    widget->setObjectName(QStringLiteral("CameraControls"));
    QVBoxLayout* layout = new QVBoxLayout(widget);

    comboboxCameraList = make_combo(widget, "comboboxCameraList");
    layout->addWidget(comboboxCameraList);
    QHBoxLayout* listButtons = new QHBoxLayout;
    buttonConnect = make_button(widget, "buttonConnect", tr("Connect"));
    buttonDisconnect = make_button(widget, "buttonDisconnect", tr("Disconnect"));
    buttonRefreshList = make_button(widget, "buttonRefreshList", tr("Refresh List"));
    buttonRefreshList->setToolTip(tr("Detect any newly connected cameras and refresh the list"));
    listButtons->addWidget(buttonConnect);
    listButtons->addWidget(buttonDisconnect);
    listButtons->addWidget(buttonRefreshList);
    layout->addLayout(listButtons);

    QHBoxLayout* shootButtons = new QHBoxLayout;
    buttonShoot = make_button(widget, "buttonShoot", tr("Shoot"));
    buttonAutoFocus = make_button(widget, "buttonAutoFocus", tr("Auto Focus"));
    buttonVideo = make_button(widget, "buttonVideo", tr("Video"));
    shootButtons->addWidget(buttonShoot);
    shootButtons->addWidget(buttonAutoFocus);
    shootButtons->addWidget(buttonVideo);
    layout->addLayout(shootButtons);

    QHBoxLayout* powerAndStorage = new QHBoxLayout;
    groupBox = named(new QGroupBox(tr("Power"), widget), "groupBox");
    QHBoxLayout* power = new QHBoxLayout(groupBox);
    labelBatteryIcon = named(new QLabel(groupBox), "labelBatteryIcon");
    // Starts with the warning battery picture (the file Resources loads as batteryWarning) and "?"
    // as text, until the battery state is set from elsewhere.
    labelBatteryIcon->setPixmap(QPixmap(QStringLiteral(":/icons/battery--exclamation.png")));
    labelBatteryText = named(new QLabel(QStringLiteral("?"), groupBox), "labelBatteryText");
    power->addWidget(labelBatteryIcon);
    // Stretch factor 1 gives the text all the spare width of the Power group.
    power->addWidget(labelBatteryText, 1);
    groupBox_2 = named(new QGroupBox(tr("Storage"), widget), "groupBox_2");
    QHBoxLayout* storage = new QHBoxLayout(groupBox_2);
    comboboxStorage = make_combo(groupBox_2, "comboboxStorage");
    // The rows are Disk (0), Card (1) and Both (2) in this order, so any code that reads the index
    // depends on this order.
    comboboxStorage->addItems({tr("Disk"), tr("Card"), tr("Both")});
    storage->addWidget(comboboxStorage);
    powerAndStorage->addWidget(groupBox);
    // The Storage group takes the row's spare width, and the Power group keeps its natural size.
    powerAndStorage->addWidget(groupBox_2, 1);
    layout->addLayout(powerAndStorage);

    groupLiveView = named(new QGroupBox(tr("Live View"), widget), "groupLiveView");
    QGridLayout* live = new QGridLayout(groupLiveView);
    checkboxLiveView =
        make_check(groupLiveView, "checkboxLiveView", tr("Enable"), tr("Enable Live View output"));
    checkboxZoom = make_check(groupLiveView, "checkboxZoom", tr("Zoom"),
                              tr("Enable the Live View zoom region"));
    checkboxDof = make_check(groupLiveView, "checkboxDof", tr("DOF"),
                             tr("Enable the Depth of Field Preview"));
    checkboxRecord = make_check(groupLiveView, "checkboxRecord", tr("Record"),
                                tr("Record each Live View frame to a JPEG file"));
    // Row 0 of the grid holds the four checkboxes in columns 0 to 3.
    live->addWidget(checkboxLiveView, 0, 0);
    live->addWidget(checkboxZoom, 0, 1);
    live->addWidget(checkboxDof, 0, 2);
    live->addWidget(checkboxRecord, 0, 3);
    // The focus buttons are created here in display order, largest step farther first. The loop
    // below places them left to right as Far3, Far2, Far1, Near1, Near2, Near3.
    buttonFocusFar3 = make_focus(groupLiveView, "buttonFocusFar3", ":/icons/arrow-180.png",
                                 tr("Move the focus distance farther away by a large amout"));
    buttonFocusFar2 = make_focus(groupLiveView, "buttonFocusFar2", ":/icons/arrow-180-medium.png",
                                 tr("Move the focus distance farther away"));
    buttonFocusFar1 = make_focus(groupLiveView, "buttonFocusFar1", ":/icons/arrow-180-small.png",
                                 tr("Move the focus distance farther away by a small amout"));
    buttonFocusNear1 = make_focus(groupLiveView, "buttonFocusNear1", ":/icons/arrow-000-small.png",
                                  tr("Move the focus distance nearer by a small amout"));
    buttonFocusNear2 = make_focus(groupLiveView, "buttonFocusNear2", ":/icons/arrow-000-medium.png",
                                  tr("Move the focus distance nearer"));
    buttonFocusNear3 = make_focus(groupLiveView, "buttonFocusNear3", ":/icons/arrow.png",
                                  tr("Move the focus distance nearer by a large amout"));
    QHBoxLayout* focus = new QHBoxLayout;
    // The stretches on both sides keep the focus buttons centred in the group.
    focus->addStretch(1);
    for (QToolButton* button : {buttonFocusFar3, buttonFocusFar2, buttonFocusFar1, buttonFocusNear1,
                                buttonFocusNear2, buttonFocusNear3})
        focus->addWidget(button);
    focus->addStretch(1);
    // Row 1 spans all four checkbox columns.
    live->addLayout(focus, 1, 0, 1, 4);
    layout->addWidget(groupLiveView);

    // The property form has no parent until it is added to the main layout after its last row.
    QFormLayout* properties = new QFormLayout;
    properties->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    comboboxAperture = make_combo(widget, "comboboxAperture");
    comboboxShutterSpeed = make_combo(widget, "comboboxShutterSpeed");
    comboboxIso = make_combo(widget, "comboboxIso");
    comboboxExposure = make_combo(widget, "comboboxExposure");
    comboboxQuality = make_combo(widget, "comboboxQuality");
    comboboxProgramMode = make_combo(widget, "comboboxProgramMode");
    comboboxMeteringMode = make_combo(widget, "comboboxMeteringMode");
    comboboxFocusMode = make_combo(widget, "comboboxFocusMode");
    comboboxWhiteBalance = make_combo(widget, "comboboxWhiteBalance");
    properties->addRow(tr("Aperture:"), comboboxAperture);
    properties->addRow(tr("Shutter Speed:"), comboboxShutterSpeed);
    properties->addRow(tr("ISO:"), comboboxIso);
    // This is the only row label here that is not passed through tr, so it is never translated; it
    // is built from UTF-8 to keep the plus-minus sign.
    properties->addRow(QString::fromUtf8("Exposure \u00b1:"), comboboxExposure);
    properties->addRow(tr("Quality:"), comboboxQuality);
    properties->addRow(tr("Program Mode:"), comboboxProgramMode);
    properties->addRow(tr("Metering Mode:"), comboboxMeteringMode);
    properties->addRow(tr("Focus Mode:"), comboboxFocusMode);
    properties->addRow(tr("White Balance:"), comboboxWhiteBalance);
    layout->addLayout(properties);

    // This group has no title; its label inside names it instead.
    groupBulbTimer = named(new QGroupBox(widget), "groupBulbTimer");
    QHBoxLayout* bulb = new QHBoxLayout(groupBulbTimer);
    labelBulbTimer = named(new QLabel(tr("Bulb Timer:"), groupBulbTimer), "labelBulbTimer");
    spinboxBulbTimer = named(new QDoubleSpinBox(groupBulbTimer), "spinboxBulbTimer");
    // Range from 0.01 to 100000 seconds, starting at 5. With the spin box's default of two
    // decimals, 0.01 is the smallest value it can show.
    spinboxBulbTimer->setMinimum(0.01);
    spinboxBulbTimer->setMaximum(100000);
    spinboxBulbTimer->setValue(5);
    spinboxBulbTimer->setToolTip(tr("Set the exposure time for bulb shooting"));
    labelBulbTimerSeconds =
        named(new QLabel(tr("seconds"), groupBulbTimer), "labelBulbTimerSeconds");
    bulb->addWidget(labelBulbTimer);
    bulb->addWidget(spinboxBulbTimer, 1);
    bulb->addWidget(labelBulbTimerSeconds);
    layout->addWidget(groupBulbTimer);
    // The final stretch keeps all groups at the top when the dock is taller than they need.
    layout->addStretch(1);
}

} // namespace velk::fennick
