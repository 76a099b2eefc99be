// DisplayWidget: the photo display with its tool bar (shoot, fit, 1:1, flip, rotate,
// highlight, grid, background, histogram, zoom and pan modes, live view opacity, the
// camera choice and the busy status) around the OpenGL surface. Also used alone in
// extra display windows. Main thread.
#pragma once

#include <QWidget>

#include "velk/camera/camera_protocol.h"

class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QSlider;
class QToolButton;

namespace velk {
class GraphicsDevice;
}

namespace velk::fennick {

class Display;
class GLWidget;
class InputHandler;
class Logic;

struct Ui_DisplayWidget {
    QFrame* frameDisplay = nullptr; // the tool bar
    QToolButton* buttonShoot = nullptr;
    QToolButton* buttonFit = nullptr;
    QToolButton* buttonScale = nullptr;
    QToolButton* buttonFlip = nullptr;
    QToolButton* buttonRotate = nullptr;
    QToolButton* buttonHighlight = nullptr;
    QToolButton* buttonGrid = nullptr;
    QToolButton* buttonBackground = nullptr;
    QToolButton* buttonHistogram = nullptr;
    QToolButton* buttonZoom = nullptr;
    QToolButton* buttonPan = nullptr;
    QSlider* sliderOverlay = nullptr;
    QComboBox* comboView = nullptr;
    QLabel* labelStatusIcon = nullptr;
    QLabel* labelStatusText = nullptr;
    QFrame* frameGL = nullptr;

    void setupUi(QWidget* widget);
};

class DisplayWidget final : public QWidget {
    Q_OBJECT

  public:
    DisplayWidget(Logic& logic, QWidget* parent = nullptr);
    ~DisplayWidget() override;

    velk::fennick::Display& GetDisplay() { return *m_display; }
    InputHandler& Input() { return *m_input; }
    GLWidget& GetGLWidget() { return *m_gl; }
    const Ui_DisplayWidget& Ui() const { return m_ui; }
    bool Busy() const { return m_busy; }

  public slots:
    void populateList();
    void handleUpdate();
    void handleRender(velk::GraphicsDevice& device);
    void handleEnablePan();
    void handleEnableZoom();
    void handleDisplayFit();
    void handleDisplayScale();
    void handleDisplayFlip();
    void handleDisplayRotate();
    void handleSelectBackground(bool on);
    void handleViewPhoto(const velk::photo_t& photo);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    void ShowStatus(bool busy);
    // Something changed: draw now, and keep drawing on the ticks for a while (fades,
    // loads that follow).
    void Changed();
    bool Animating() const;
    uint64_t Now() const;
    // Draws again when the image loader answered since the last look; true then.
    bool ImagesArrived();
    // After messages were delivered between ticks.
    void FollowArrivals();

    Logic& m_logic;
    Ui_DisplayWidget m_ui;
    Display* m_display = nullptr;
    GLWidget* m_gl = nullptr;
    InputHandler* m_input = nullptr;
    bool m_busy = false;
    bool m_statusShown = false;
    QString m_backgroundFile;
    uint64_t m_activeUntil = 0; // microseconds of the display's clock
    uint32_t m_imagesSeen = 0;  // the display's imagesArrived when last drawn for it
};

} // namespace velk::fennick
