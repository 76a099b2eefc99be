// The photo display with its tool bar.
#include "ui/display_widget.h"

#include <GL/gl.h>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "controller/logic.h"
#include "display/display.h"
#include "display/input_handler.h"
#include "ui/gl_widget.h"
#include "ui/utilities.h"
#include "velk/camera/camera_processor.h"
#include "velk/core/timer.h"
#include "velk/graphics/graphics_device.h"
#include "velk/message/location.h"

namespace velk::fennick {

namespace {

// This helper builds a flat (auto-raise) tool button with its object name, icon resource and tool
// tip. A checkable button can start checked.
QToolButton* tool_button(QWidget* parent, const char* name, const char* icon, const QString& tip,
                         bool checkable = false, bool checked = false) {
    QToolButton* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setCheckable(checkable);
    button->setChecked(checked);
    return button;
}

// Rows of the camera choice before the cameras themselves.
constexpr int RowActiveCamera = 0;
// These row numbers must match the order populateList adds rows: three fixed rows, the separator
// at row 3, then the cameras.
constexpr int RowMultipleCameras = 1;
constexpr int RowDisabled = 2;
constexpr int FirstCameraRow = 4; // after a separator

} // namespace

// Builds a vertical layout with the tool bar frame on top and the GL frame below it taking all
// spare height. The bar holds the buttons, the overlay slider and the view choice, then a stretch
// that pushes the status icon and text to the right edge.
void Ui_DisplayWidget::setupUi(QWidget* widget) {
    auto tr = [](const char* text) { return DisplayWidget::tr(text); };
    QVBoxLayout* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(0);
    frameDisplay = new QFrame(widget);
    frameDisplay->setObjectName(QStringLiteral("frameDisplay"));
    QHBoxLayout* bar = new QHBoxLayout(frameDisplay);
    bar->setContentsMargins(2, 2, 2, 2);
    buttonShoot =
        tool_button(frameDisplay, "buttonShoot", ":/icons/camera.png", tr("Take a photo"));
    buttonFit = tool_button(frameDisplay, "buttonFit", ":/icons/image-resize.png",
                            tr("Fit the photo to the window"));
    buttonScale = tool_button(frameDisplay, "buttonScale", ":/icons/image-resize-actual.png",
                              tr("View the photo at 1:1 ratio to the window"));
    buttonFlip = tool_button(frameDisplay, "buttonFlip", ":/icons/arrow-resize.png",
                             tr("Flip the display horizontally"));
    buttonRotate = tool_button(frameDisplay, "buttonRotate", ":/icons/arrow-circle-315.png",
                               tr("Rotate the display by 90°"));
    buttonHighlight = tool_button(
        frameDisplay, "buttonHighlight", ":/icons/color--exclamation.png",
        tr("Highlight areas of the photo when the colour is at the edge of the colour range"),
        true);
    buttonGrid = tool_button(frameDisplay, "buttonGrid", ":/icons/grid.png",
                             tr("Draw a grid over the photo"), true);
    buttonBackground = tool_button(frameDisplay, "buttonBackground", ":/icons/monitor-image.png",
                                   tr("Load and draw a background image"), true);
    // The histogram button starts checked, so the histogram is on from the first frame.
    buttonHistogram = tool_button(frameDisplay, "buttonHistogram", ":/icons/histogram.png",
                                  tr("Show image histogram for photo and live view"), true, true);
    buttonZoom = tool_button(frameDisplay, "buttonZoom", ":/icons/magnifier-zoom.png",
                             tr("Mouse drag will zoom the photo display"), true);
    buttonPan = tool_button(frameDisplay, "buttonPan", ":/icons/arrow-move.png",
                            tr("Mouse drag will pan the photo display"), true, true);
    // handleRender maps the slider's 0..100 range to a live view opacity of 0.0..1.0; it starts at
    // 100, fully opaque.
    sliderOverlay = new QSlider(Qt::Horizontal, frameDisplay);
    sliderOverlay->setObjectName(QStringLiteral("sliderOverlay"));
    sliderOverlay->setRange(0, 100);
    sliderOverlay->setValue(100);
    sliderOverlay->setMaximumWidth(100);
    sliderOverlay->setToolTip(tr("Set the overlay transpency of the Live View output on top of "
                                 "the last viewed photo"));
    comboView = new QComboBox(frameDisplay);
    comboView->setObjectName(QStringLiteral("comboView"));
    comboView->setMinimumContentsLength(14);
    labelStatusIcon = new QLabel(frameDisplay);
    labelStatusIcon->setObjectName(QStringLiteral("labelStatusIcon"));
    labelStatusIcon->setPixmap(QPixmap(QStringLiteral(":/icons/information.png")));
    labelStatusText = new QLabel(tr("Ready"), frameDisplay);
    labelStatusText->setObjectName(QStringLiteral("labelStatusText"));
    for (QWidget* w : std::initializer_list<QWidget*>{
             buttonShoot, buttonFit, buttonScale, buttonFlip, buttonRotate, buttonHighlight,
             buttonGrid, buttonBackground, buttonHistogram, buttonZoom, buttonPan, sliderOverlay,
             comboView})
        bar->addWidget(w);
    bar->addStretch(1);
    bar->addWidget(labelStatusIcon);
    bar->addWidget(labelStatusText);
    frameGL = new QFrame(widget);
    frameGL->setObjectName(QStringLiteral("frameGL"));
    layout->addWidget(frameDisplay);
    layout->addWidget(frameGL, 1);
}

// The Display is created first, because the input handler built below works on its options. The GL
// widget lives inside frameGL through a margin-free layout.
DisplayWidget::DisplayWidget(Logic& logic, QWidget* parent) : QWidget(parent), m_logic(logic) {
    m_display = new Display(this);
    m_ui.setupUi(this);
    setFocusPolicy(Qt::StrongFocus);
    m_gl = new GLWidget(logic, m_ui.frameGL);
    QVBoxLayout* gl_layout = new QVBoxLayout(m_ui.frameGL);
    gl_layout->setContentsMargins(0, 0, 0, 0);
    gl_layout->setSpacing(0);
    gl_layout->addWidget(m_gl);
    m_input = new InputHandler(m_display->Options(), this);

    // The static_cast picks the overload of Logic::handleShoot without arguments. The same click
    // also reaches the GL widget's handleCheckPoint.
    connect(m_ui.buttonShoot, &QToolButton::clicked, &logic,
            static_cast<void (Logic::*)()>(&Logic::handleShoot));
    connect(m_ui.buttonShoot, &QToolButton::clicked, m_gl, &GLWidget::handleCheckPoint);
    connect(&logic, &Logic::tick, this, &DisplayWidget::handleUpdate);
    connect(&logic, &Logic::cameraList, this, &DisplayWidget::populateList);
    connect(m_ui.buttonFit, &QToolButton::clicked, this, &DisplayWidget::handleDisplayFit);
    connect(m_ui.buttonScale, &QToolButton::clicked, this, &DisplayWidget::handleDisplayScale);
    connect(m_ui.buttonFlip, &QToolButton::clicked, this, &DisplayWidget::handleDisplayFlip);
    connect(m_ui.buttonRotate, &QToolButton::clicked, this, &DisplayWidget::handleDisplayRotate);
    connect(m_ui.buttonPan, &QToolButton::clicked, this, &DisplayWidget::handleEnablePan);
    connect(m_ui.buttonZoom, &QToolButton::clicked, this, &DisplayWidget::handleEnableZoom);
    connect(m_ui.buttonBackground, &QToolButton::toggled, this,
            &DisplayWidget::handleSelectBackground);
    // The GL widget's render signal drives handleRender, and its mouse signals go to the input
    // handler; the handler's mode changes go back to the GL widget.
    connect(m_gl, &GLWidget::render, this, &DisplayWidget::handleRender);
    connect(m_gl, &GLWidget::mouseButton, m_input, &InputHandler::handleMouseButton);
    connect(m_gl, &GLWidget::mousePosition, m_input, &InputHandler::handleMousePosition);
    connect(m_gl, &GLWidget::mouseDrag, m_input, &InputHandler::handleMouseDrag);
    connect(m_gl, &GLWidget::mouseWheel, m_input, &InputHandler::handleMouseWheel);
    connect(m_input, &InputHandler::mouseModeChanged, m_gl,
            [this](mouse_mode_t mode) { m_gl->handleMouseMode(int(mode)); });

    // Frames are drawn when something changed and while the picture moves by itself.
    m_gl->SetAnimating([this] { return Animating(); });
    // Every controller event and user action that can change the picture calls Changed, which
    // opens the window during which frames keep being drawn.
    connect(&logic, &Logic::cameraList, this, &DisplayWidget::Changed);
    connect(&logic, &Logic::cameraStatus, this, &DisplayWidget::Changed);
    connect(&logic, &Logic::photoTaken, this, &DisplayWidget::Changed);
    connect(&logic, &Logic::photoStatus, this, &DisplayWidget::Changed);
    connect(&logic, &Logic::photoDownloaded, this, &DisplayWidget::Changed);
    connect(&logic, &Logic::statusMessage, this, &DisplayWidget::Changed);
    connect(&logic, &Logic::optionsUpdated, this, &DisplayWidget::Changed);
    // Deliveries only follow image arrivals rather than always extending the active time.
    connect(&logic, &Logic::delivered, this, &DisplayWidget::FollowArrivals);
    connect(m_ui.comboView, &QComboBox::currentIndexChanged, this, &DisplayWidget::Changed);
    connect(m_ui.sliderOverlay, &QSlider::valueChanged, this, &DisplayWidget::Changed);
    for (QToolButton* button :
         {m_ui.buttonFit, m_ui.buttonScale, m_ui.buttonFlip, m_ui.buttonRotate,
          m_ui.buttonHighlight, m_ui.buttonGrid, m_ui.buttonBackground, m_ui.buttonHistogram})
        connect(button, &QToolButton::clicked, this, &DisplayWidget::Changed);
    connect(m_gl, &GLWidget::mousePosition, this, &DisplayWidget::Changed);
    connect(m_gl, &GLWidget::mouseDrag, this, &DisplayWidget::Changed);
    connect(m_gl, &GLWidget::mouseWheel, this, &DisplayWidget::Changed);
    connect(m_gl, &GLWidget::mouseButton, this, &DisplayWidget::Changed);

    // The list is built before the default view is chosen, so a camera row named in the options
    // can be found. A text that matches no row gives the Active Camera row.
    populateList();
    const char* wanted = logic.Options().defaultDisplayMode.view.text;
    int row = m_ui.comboView->findText(QString::fromUtf8(wanted), Qt::MatchExactly);
    m_ui.comboView->setCurrentIndex(row >= 0 ? row : RowActiveCamera);
}

DisplayWidget::~DisplayWidget() = default;

// Rebuilds the view choice while keeping the user's pick. Fixed rows keep their row number, and a
// camera row is found again by its packed id.
void DisplayWidget::populateList() {
    QComboBox* combo = m_ui.comboView;
    int selected = combo->currentIndex();
    QVariant selectedCamera = combo->currentData();
    combo->blockSignals(true);
    combo->clear();
    // Fixed rows carry 0 as their data.
    QVariant none = QVariant::fromValue(qulonglong(0));
    combo->addItem(tr("Active Camera"), none);
    combo->addItem(tr("Multiple Cameras"), none);
    combo->addItem(tr("Disabled"), none);
    combo->insertSeparator(combo->count());
    const CameraDataSurface& surface = m_logic.Surface();
    for (size_t i = 0; i < surface.GetNumCameras(); ++i) {
        const camera_t& camera = surface.GetCamera(long(i));
        if (!camera.valid)
            continue;
        QString label;
        compute_camera_label(camera, label);
        // The id travels as its number and index packed in 64 bits.
        qulonglong id = (qulonglong(uint32_t(camera.id.number)) << 32) | camera.id.index;
        combo->addItem(label, QVariant::fromValue(id));
    }
    int row = selected;
    // A camera found below FirstCameraRow, or not found at all, falls back to the Active Camera
    // row.
    if (selected >= FirstCameraRow) {
        row = combo->findData(selectedCamera);
        if (row < FirstCameraRow)
            row = -1;
    }
    combo->setCurrentIndex(row >= 0 && row < combo->count() ? row : RowActiveCamera);
    combo->blockSignals(false);
}

// Each call moves the deadline to 8,000,000 µs (8 seconds) from now, during which Animating stays
// true, and asks for one repaint right away.
void DisplayWidget::Changed() {
    // Long enough for the status line to fade out and the photo's load to arrive.
    constexpr uint64_t ActiveMicroseconds = 8000000;
    m_activeUntil = Now() + ActiveMicroseconds;
    m_gl->update();
}

uint64_t DisplayWidget::Now() const {
    // The display's clock, which tests may replace.
    const display_options_t& options = m_display->Options();
    return options.clock != nullptr ? options.clock() : timer_now();
}

// Frames keep being drawn while the active time runs, while the highlight button is checked, or
// while any valid camera has live view on.
bool DisplayWidget::Animating() const {
    if (Now() < m_activeUntil || m_ui.buttonHighlight->isChecked())
        return true;
    for (const camera_t& camera : m_logic.Surface().cameras)
        if (camera.valid && camera.liveViewEnabled)
            return true; // frames keep coming
    return false;
}

void DisplayWidget::ShowStatus(bool busy) {
    m_ui.labelStatusIcon->setPixmap(QPixmap(busy ? QStringLiteral(":/icons/exclamation.png")
                                                 : QStringLiteral(":/icons/information.png")));
    m_ui.labelStatusText->setText(busy ? tr("Busy") : tr("Ready"));
}

// The display's arrival counter is compared with the last count seen, so any change, however late,
// counts as a change and extends the active time.
bool DisplayWidget::ImagesArrived() {
    // A decode that finished is drawn however late it comes (a large RAW file on a busy
    // machine can take longer than the active time after the change).
    const uint32_t arrived = m_display->Options().imagesArrived;
    if (arrived == m_imagesSeen)
        return false;
    m_imagesSeen = arrived;
    Changed();
    return true;
}

// When nothing new arrived but the picture is still animating, a repaint alone is requested.
void DisplayWidget::FollowArrivals() {
    if (!ImagesArrived() && Animating())
        m_gl->update(); // an answer of the image loader may be waiting to be shown
}

void DisplayWidget::handleUpdate() {
    ImagesArrived(); // the tick pumped the loader's answers too
    // The controller is busy while requests to the camera processor's location are pending.
    uint16_t cameras = Location::GetLocationId(CAMERA_ProcessorLocation, true);
    bool busy = m_logic.GetPending(cameras) > 0;
    // m_statusShown makes the first tick set the status even when busy already equals the stored
    // value.
    if (busy != m_busy || !m_statusShown) {
        m_busy = busy;
        m_statusShown = true;
        ShowStatus(busy);
    }
}

void DisplayWidget::handleRender(GraphicsDevice& device) {
    // The window may have moved to a screen of another scale since the last frame.
    m_input->SetPixelRatio(float(m_gl->devicePixelRatioF()));
    // Highlighting needs a device of major version 2 or above. options.highlight needs the button
    // both checked and enabled, so a checked button on an older device does not turn highlighting
    // on.
    m_ui.buttonHighlight->setEnabled(device.version_major >= 2);
    device.UpdateBegin();
    ClearOptions clear;
    clear.mask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    clear.colour = m_logic.Options().backgroundColour;
    clear.depth = 1.0;
    clear.stencil = 0;
    device.Clear(clear);

    display_options_t& options = m_display->Options();
    // Example: a slider value of 40 gives an opacity of 0.4.
    options.liveViewOpacity = float(m_ui.sliderOverlay->value()) / 100.0f;
    options.showGrid = m_ui.buttonGrid->isChecked();
    options.highlight = m_ui.buttonHighlight->isChecked() && m_ui.buttonHighlight->isEnabled();
    options.showBackground = m_ui.buttonBackground->isChecked();
    options.showHistogram = m_ui.buttonHistogram->isChecked();
    // The view row chooses the mode. A camera row keeps only the low 32 bits of its packed id, the
    // index, so selectedCamera holds an index just as in the Active Camera branch. Any other row,
    // including -1, shows the active camera.
    int row = m_ui.comboView->currentIndex();
    if (row == RowMultipleCameras) {
        options.displayMode = DISPLAY_AllCameras;
    } else if (row == RowDisabled) {
        options.displayMode = DISPLAY_NoCameras;
    } else if (row >= FirstCameraRow) {
        options.displayMode = DISPLAY_OneCamera;
        options.selectedCamera = int32_t(m_ui.comboView->currentData().toULongLong() & 0xffffffffu);
    } else {
        options.displayMode = DISPLAY_OneCamera;
        options.selectedCamera = int32_t(m_logic.Surface().GetActiveCamera().id.index);
    }
    // The options are set between UpdateBegin and Render, so every frame uses the tool bar's
    // current state.
    m_display->Render(device);
    device.UpdateEnd();
}

// Pan and zoom act as a pair: each handler checks its own button again, because a click on an
// already checked button would uncheck it.
void DisplayWidget::handleEnablePan() {
    m_ui.buttonZoom->setChecked(false);
    m_ui.buttonPan->setChecked(true);
    m_input->setDefaultMouseMode(MOUSE_Pan);
}

void DisplayWidget::handleEnableZoom() {
    m_ui.buttonPan->setChecked(false);
    m_ui.buttonZoom->setChecked(true);
    m_input->setDefaultMouseMode(MOUSE_Zoom);
}

// Fitting resets the pan to the origin and the zoom to 1.
void DisplayWidget::handleDisplayFit() {
    display_options_t& options = m_display->Options();
    options.pan = vector3_t{0, 0, 0};
    options.zoom = 1.0f;
    m_gl->update();
}

void DisplayWidget::handleDisplayScale() {
    // Without a visible image there is nothing to scale, and the zoom stays as it is.
    if (m_display->findVisibleImage() == nullptr)
        return;
    m_display->Options().zoom = m_display->OneToOneZoom();
    m_gl->update();
}

void DisplayWidget::handleDisplayFlip() {
    m_display->Options().flip = !m_display->Options().flip;
    m_gl->update();
}

void DisplayWidget::handleDisplayRotate() {
    display_options_t& options = m_display->Options();
    // The rotation counts quarter turns and wraps from 3 back to 0.
    options.rotation = (options.rotation + 1) % 4;
    m_gl->update();
}

// Unchecking only stops drawing the background. Checking opens a file dialog that starts at the
// last background when it still exists, otherwise at the photo path.
void DisplayWidget::handleSelectBackground(bool on) {
    if (!on) {
        m_gl->update();
        return; // only stops drawing it
    }
    QString start = QFileInfo::exists(m_backgroundFile)
                        ? m_backgroundFile
                        : QString::fromUtf8(m_logic.Options().photoPath.path.view.text);
    QString file =
        QFileDialog::getOpenFileName(this, tr("Select Background"), start, tr("All Files (*.*)"));
    // A cancelled dialog unchecks the button with signals blocked, so toggled(false) does not run
    // this handler again.
    if (file.isEmpty()) {
        m_ui.buttonBackground->blockSignals(true);
        m_ui.buttonBackground->setChecked(false);
        m_ui.buttonBackground->blockSignals(false);
        return;
    }
    m_backgroundFile = file;
    QByteArray path = file.toUtf8();
    m_display->handleSetBackground(string_make(path.constData()));
    m_gl->update();
}

// Videos and photos with a negative id are ignored. Unless the photo's camera is already shown
// alone, the view switches to the Active Camera row for the active camera's photo, or to the
// camera's own row, found by the number in the high 32 bits.
void DisplayWidget::handleViewPhoto(const photo_t& photo) {
    if (photo.video || photo.id < 0)
        return;
    const display_options_t& options = m_display->Options();
    bool alone = options.displayMode == DISPLAY_OneCamera &&
                 options.selectedCamera == int32_t(photo.owner.index);
    if (!alone) {
        if (photo.owner == m_logic.Surface().GetActiveCamera().id) {
            m_ui.comboView->setCurrentIndex(RowActiveCamera);
        } else {
            // If no row holds the owner's number, the view choice stays as it was.
            for (int row = FirstCameraRow; row < m_ui.comboView->count(); ++row) {
                qulonglong id = m_ui.comboView->itemData(row).toULongLong();
                if (int32_t(id >> 32) == photo.owner.number) {
                    m_ui.comboView->setCurrentIndex(row);
                    break;
                }
            }
        }
    }
    m_display->handleViewPhoto(photo);
    m_gl->update();
}

// Keys go to the input handler first, then to QWidget's default handling.
void DisplayWidget::keyPressEvent(QKeyEvent* event) {
    m_input->handleKeyPress(event);
    QWidget::keyPressEvent(event);
}

void DisplayWidget::keyReleaseEvent(QKeyEvent* event) {
    m_input->handleKeyRelease(event);
    QWidget::keyReleaseEvent(event);
}

} // namespace velk::fennick
