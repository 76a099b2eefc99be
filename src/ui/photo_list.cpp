// The photo list.
#include "ui/photo_list.h"

#include <QIcon>
#include <QMessageBox>
#include <QShowEvent>
#include <QSignalBlocker>

#include "controller/logic.h"

namespace velk::fennick {

namespace {

const QString& download_icon() {
    // Built once on first use; handlePhotoUpdated gives rows the download icon until the photo is
    // downloaded, then the view icon.
    static const QString path = QStringLiteral(":/icons/drive-download.png");
    return path;
}
const QString& view_icon() {
    static const QString path = QStringLiteral(":/icons/image--arrow.png");
    return path;
}

QString photo_name(const photo_t& photo) {
    // The name is length-counted, so no terminator is relied on.
    return QString::fromUtf8(photo.name.text, int(photo.name.length));
}

} // namespace

PhotoList::PhotoList(Logic& logic, QWidget* parent) : QListWidget(parent), m_logic(logic) {
    setObjectName(QStringLiteral("PhotoList"));
    setWindowTitle(tr("Photos"));
    // Renaming starts only from the "Rename" action.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The context menu is built from the list's own actions, added by AddAction.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // One row at a time, matching the single active photo on the surface.
    setSelectionMode(QAbstractItemView::SingleSelection);

    actionDownload = AddAction(":/icons/drive-download.png", tr("Download"));
    actionReshoot = AddAction(":/icons/camera", tr("Reshoot with same name"));
    actionView = AddAction(":/icons/image--arrow.png", tr("View"));
    actionRename = AddAction(":/icons/edit-signiture.png", tr("Rename"));
    actionDelete = AddAction(":/icons/cross.png", tr("Delete"));
    actionEdit = AddAction(":/icons/image--pencil.png", tr("Open in editor"));
    actionBrowse = AddAction(":/icons/folder-open-image.png", tr("Browse to folder"));
    actionDownloadAll = AddAction(":/icons/drive-download.png", tr("Download all photos"));
    actionRollback = AddAction(":/icons/burn--minus.png", tr("Delete and rollback"));

    connect(actionDownload, &QAction::triggered, &logic, &Logic::handleDownload);
    connect(actionReshoot, &QAction::triggered, &logic, &Logic::handleReshoot);
    connect(actionView, &QAction::triggered, &logic, &Logic::handleView);
    connect(actionRename, &QAction::triggered, this, &PhotoList::handleRename);
    connect(actionDelete, &QAction::triggered, &logic, &Logic::handleDelete);
    connect(actionEdit, &QAction::triggered, &logic, &Logic::handleEdit);
    connect(actionBrowse, &QAction::triggered, &logic, &Logic::handleBrowse);
    connect(actionDownloadAll, &QAction::triggered, &logic, &Logic::handleDownloadAll);
    connect(actionRollback, &QAction::triggered, this, &PhotoList::handleRollback);

    connect(&logic, &Logic::photoStatus, this, &PhotoList::handlePhotoUpdated);
    connect(this, &QListWidget::currentRowChanged, this, &PhotoList::handlePhotoSelected);
    connect(this, &QListWidget::itemActivated, this, &PhotoList::handlePhotoActivated);
    connect(this, &QListWidget::itemChanged, this, &PhotoList::handlePhotoRenamed);
    // Brings the actions in line with the surface's active photo from the start.
    updateControls();
}

QAction* PhotoList::AddAction(const char* icon, const QString& text) {
    // The action is owned by the list, and adding it puts it into the context menu.
    QAction* action = new QAction(QIcon(QString::fromLatin1(icon)), text, this);
    addAction(action);
    return action;
}

// A row's user data holds the photo id set by handlePhotoUpdated; null items and rows without data
// map to the default photo. The reference points into the surface, whose records move as photos
// arrive, so callers use it at once.
const photo_t& PhotoList::PhotoOf(const QListWidgetItem* item) const {
    const CameraDataSurface& surface = m_logic.Surface();
    if (item == nullptr)
        return surface.defaultPhoto;
    QVariant data = item->data(Qt::UserRole);
    return data.isValid() ? surface.GetPhoto(long(data.toInt())) : surface.defaultPhoto;
}

void PhotoList::handlePhotoUpdated(const photo_t& photo) {
    // A negative id is no photo, and an id far beyond the list is damage, not a reason to
    // add a hundred thousand rows.
    if (photo.id < 0 || uint32_t(photo.id) >= uint32_t(count()) + CameraDataSurface::MaxPhotoGap)
        return;
    // Rows are indexed by photo id, so missing rows up to the id are filled and each is made
    // current. Example: 3 rows and id 5 add rows 3, 4 and 5, ending on row 5. Each change of the
    // current row runs handlePhotoSelected.
    while (count() <= photo.id) {
        addItem(new QListWidgetItem(QIcon(download_icon()), tr("unknown")));
        setCurrentRow(count() - 1);
    }
    {
        // Blocks itemChanged, so these edits do not reach handlePhotoRenamed as if the user had
        // renamed the row.
        const QSignalBlocker blocker(this);
        QListWidgetItem* row = item(photo.id);
        QString name = photo_name(photo);
        row->setText(name.isEmpty() ? tr("unknown") : name);
        row->setData(Qt::UserRole, QVariant::fromValue(int(photo.id)));
        row->setFlags(row->flags() | Qt::ItemIsEditable);
        row->setIcon(QIcon(photo.downloaded ? view_icon() : download_icon()));
        // Deleted photos stay as hidden rows, which keeps each row's index equal to its photo id.
        row->setHidden(photo.deleted);
    }
    updateControls();
}

void PhotoList::handlePhotoSelected(int row) {
    CameraDataSurface& surface = m_logic.Surface();
    // No current row (-1) or an invalid photo leaves the active photo unchanged.
    if (row >= 0 && surface.GetPhoto(row).valid)
        surface.activePhoto = row;
    updateControls();
}

void PhotoList::handlePhotoActivated(QListWidgetItem* item) {
    const photo_t& photo = PhotoOf(item);
    if (!photo.valid || photo.deleted)
        return;
    // handleView and handleDownload work on the active photo, so it is set before either is
    // called.
    m_logic.Surface().activePhoto = photo.id;
    updateControls();
    if (photo.downloaded)
        m_logic.handleView();
    else
        m_logic.handleDownload();
}

void PhotoList::handlePhotoRenamed(QListWidgetItem* item) {
    const photo_t& photo = PhotoOf(item);
    if (!photo.valid)
        return;
    QString current = photo_name(photo);
    QString text = item->text().trimmed();
    // Only a trimmed, non-empty, changed name is sent: "  IMG_1 " against "IMG_1" sends nothing.
    if (!text.isEmpty() && text != current) {
        // The camera service checks the name (it stays in the download folder and never
        // replaces a file); a rename it takes comes back as a photo status.
        QByteArray utf8 = text.toUtf8();
        m_logic.handleRename(photo, string_make(utf8.constData(), uint32_t(utf8.size())));
    }
    // Until then the row shows the photo's real name, so a refused name does not linger.
    const QSignalBlocker blocker(this);
    item->setText(current.isEmpty() ? tr("unknown") : current);
}

void PhotoList::handleRollback() {
    const photo_t& active = m_logic.Surface().GetActivePhoto();
    if (active.id < 0 || !m_logic.IsStarted())
        return;
    // Copied before the question: while it is open photos keep arriving, which moves the
    // surface's records and the selection, and the answer must act on the photo asked about.
    const photoid_t id = active.id;
    const QByteArray name(active.name.text, int(active.name.length));
    // Counts from this photo to the end of the list: 10 photos and id 7 give 3, and the question
    // never shows fewer than 1.
    const int later = int(m_logic.Surface().GetNumPhotos()) - int(id);
    QMessageBox box(QMessageBox::Critical, tr("Fennick Warning"),
                    QString::asprintf("This will delete photo '%s' and all subsequent photos, and "
                                      "rollback to before they were taken.\nUp to %d photo(s) "
                                      "will be deleted.\nAre you sure you want to continue?",
                                      name.constData(), later > 0 ? later : 1),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("RollbackQuestion"));
    // exec blocks in its own event loop until the user answers.
    if (box.exec() == QMessageBox::Ok)
        m_logic.handleRollback(id);
}

void PhotoList::handleRename() {
    QListWidgetItem* row = currentItem();
    const photo_t& photo = PhotoOf(row);
    if (photo.valid && !photo.deleted)
        editItem(row);
}

void PhotoList::updateControls() {
    const photo_t& photo = m_logic.Surface().GetActivePhoto();
    bool usable = photo.valid && photo.id >= 0 && !photo.deleted;
    bool downloaded = usable && photo.downloaded;
    // Every use of video is combined with usable or downloaded, so an unusable photo disables
    // these actions anyway. A video cannot be reshot, viewed or edited.
    bool video = photo.video;
    actionDownload->setEnabled(usable && !downloaded);
    actionReshoot->setEnabled(usable && !video);
    actionView->setEnabled(downloaded && !video);
    actionEdit->setEnabled(downloaded && !video);
    actionRename->setEnabled(usable);
    actionDelete->setEnabled(usable);
    actionRollback->setEnabled(usable);
    // Browsing and downloading everything do not depend on a selected photo.
    actionBrowse->setEnabled(true);
    actionDownloadAll->setEnabled(true);
}

void PhotoList::showEvent(QShowEvent* event) {
    // Updates otherwise come only from photo status and selection changes, so the actions are
    // refreshed when the list shows again.
    updateControls();
    QListWidget::showEvent(event);
}

} // namespace velk::fennick
