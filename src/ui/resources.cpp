// The shared pictures of the user interface.
#include "ui/resources.h"

// The resource file is linked from a static library: nothing else refers to its data, so
// it is pulled in and registered by name. Outside any namespace, as Qt requires.
static void register_icon_resources() { Q_INIT_RESOURCE(icons); }

namespace velk::fennick {

namespace {

Resources* g_instance = nullptr;

} // namespace

void Resources::RegisterIcons() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        register_icon_resources();
    }
}

Resources::Resources(QObject* parent) : QObject(parent) {
    RegisterIcons();
    readyStatus = QPixmap(QStringLiteral(":/icons/information.png"));
    busyStatus = QPixmap(QStringLiteral(":/icons/exclamation.png"));
    pan = QPixmap(QStringLiteral(":/icons/arrow-move_shadowless.png"));
    zoom = QPixmap(QStringLiteral(":/icons/magnifier-zoom_shadowless.png"));
    drag = QPixmap(QStringLiteral(":/icons/layer-resize_shadowless.png"));
    download = QPixmap(QStringLiteral(":/icons/drive-download.png"));
    upload = QPixmap(QStringLiteral(":/icons/drive-upload.png"));
    tick = QPixmap(QStringLiteral(":/icons/tick.png"));
    present = QPixmap(QStringLiteral(":/icons/present.png"));
    batteryFull = QPixmap(QStringLiteral(":/icons/battery-full.png"));
    batteryEmpty = QPixmap(QStringLiteral(":/icons/battery-empty.png"));
    batteryPlug = QPixmap(QStringLiteral(":/icons/battery-plug.png"));
    batteryLow = QPixmap(QStringLiteral(":/icons/battery-low.png"));
    battery = QPixmap(QStringLiteral(":/icons/battery.png"));
    batteryWarning = QPixmap(QStringLiteral(":/icons/battery--exclamation.png"));

    iconBrowse = QIcon(QStringLiteral(":/icons/folder-open-image.png"));
    iconCamera = QIcon(QStringLiteral(":/icons/camera"));
    iconDelete = QIcon(QStringLiteral(":/icons/cross.png"));
    iconDownload = QIcon(QStringLiteral(":/icons/drive-download.png"));
    iconEdit = QIcon(QStringLiteral(":/icons/image--pencil.png"));
    iconView = QIcon(QStringLiteral(":/icons/image--arrow.png"));
    iconRename = QIcon(QStringLiteral(":/icons/edit-signiture.png"));
    iconRollback = QIcon(QStringLiteral(":/icons/burn--minus.png"));
    iconApplication = QIcon(QStringLiteral(":/icons/fennick.png"));
    iconUpload = QIcon(QStringLiteral(":/icons/drive-upload.png"));

    // The hot spot is the middle of each picture, where the arrows and the lens point.
    cursors[0] = QCursor(pan);
    cursors[1] = QCursor(zoom);
    cursors[2] = QCursor(drag);

    g_instance = this;
}

Resources::~Resources() {
    if (g_instance == this)
        g_instance = nullptr;
}

Resources* Resources::Instance() { return g_instance; }

QCursor Resources::cursor(int mouseMode) const {
    if (mouseMode >= 0 && mouseMode < CursorCount)
        return cursors[mouseMode];
    return QCursor(Qt::ArrowCursor);
}

} // namespace velk::fennick
