// The application's style sheet.
#include "ui/stylesheet.h"

#include <QApplication>
#include <QStyleFactory>

#include "core/options.h"
#include "ui/utilities.h"
#include "velk/core/file.h"
#include "velk/core/filename.h"

namespace velk::fennick {

namespace {

// Light text on mid grey, blue selections and buttons that turn blue under the mouse.
const char* const DarkStyleSheet = R"QSS(
QWidget {
    color: rgb(240, 240, 240);
    background-color: rgb(110, 110, 110);
    selection-color: white;
    selection-background-color: rgb(85, 135, 245);
}
QWidget:disabled {
    color: rgb(150, 150, 150);
}
QGroupBox {
    border: 1px solid rgb(80, 80, 80);
    border-radius: 4px;
    margin-top: 8px;
    padding-top: 4px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 8px;
    padding: 0px 2px;
}
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QComboBox {
    background-color: rgb(130, 130, 130);
}
QComboBox QAbstractItemView {
    background-color: rgb(130, 130, 130);
}
QPushButton {
    border: 1px solid rgb(80, 80, 80);
    border-radius: 4px;
    padding: 4px 8px;
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
        stop: 0 rgb(160, 160, 160), stop: 1 rgb(100, 100, 100));
}
QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
        stop: 0 rgb(115, 175, 255), stop: 1 rgb(35, 95, 235));
}
QPushButton:pressed {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
        stop: 0 rgb(95, 155, 235), stop: 1 rgb(15, 75, 215));
    padding-left: 9px;
    padding-top: 5px;
    padding-right: 7px;
    padding-bottom: 3px;
}
QCheckBox::indicator, QRadioButton::indicator, QGroupBox::indicator {
    width: 10px;
    height: 10px;
    border: 1px solid rgb(80, 80, 80);
    background-color: rgb(130, 130, 130);
}
QRadioButton::indicator {
    border-radius: 6px;
}
QCheckBox::indicator:checked, QGroupBox::indicator:checked {
    image: url(:/icons/indicator-check.png);
}
QRadioButton::indicator:checked {
    image: url(:/icons/indicator-radio.png);
}
QTabWidget::pane {
    border: 1px solid rgb(80, 80, 80);
}
QTabBar::tab {
    background-color: rgb(90, 90, 90);
    border: 1px solid rgb(80, 80, 80);
    border-bottom: none;
    border-top-left-radius: 4px;
    border-top-right-radius: 4px;
    padding: 4px 8px;
}
QTabBar::tab:selected {
    background-color: rgb(110, 110, 110);
}
QTabBar::tab:hover {
    background-color: rgb(85, 135, 245);
}
QMenuBar, QMenu {
    background-color: rgb(90, 90, 90);
}
QMenuBar::item:selected, QMenu::item:selected {
    color: white;
    background-color: rgb(85, 135, 245);
}
QMenu::separator {
    height: 1px;
    background-color: rgb(80, 80, 80);
}
QDockWidget {
    color: rgb(230, 230, 230);
}
QDockWidget::title {
    background-color: rgb(70, 70, 70);
    padding: 3px;
}
QMainWindow::separator {
    width: 4px;
    height: 4px;
    background-color: rgb(90, 90, 90);
}
QMainWindow::separator:hover {
    background-color: rgb(85, 135, 245);
}
QTableView, QListView, QTreeView {
    background-color: rgb(110, 110, 110);
    alternate-background-color: rgb(130, 130, 130);
}
QHeaderView::section {
    background-color: rgb(70, 70, 70);
    color: rgb(230, 230, 230);
    border: 1px solid rgb(80, 80, 80);
    padding: 2px;
}
QToolTip {
    color: rgb(240, 240, 240);
    background-color: rgb(70, 70, 70);
    border: 1px solid rgb(80, 80, 80);
}
QFrame#frameDisplay {
    border: 1px solid rgb(80, 80, 80);
}
)QSS";

} // namespace

// Makes a new QString from the literal on each call; nothing is cached.
QString StyleSheet::BuiltIn() { return QString::fromUtf8(DarkStyleSheet); }

// The path is the data folder plus the entry "dark.qss". When the file loads, its whole text
// becomes the sheet and the built-in sheet is not used, so rules missing from the file are not
// filled in from it. A file that is missing or cannot be read falls back to BuiltIn with nothing
// logged.
QString StyleSheet::Choose(const pathname_t& dataFolder) {
    filename_t custom;
    filename_initialise(custom);
    // Only the entry name is given; the folder comes from dataFolder, so each data folder has its
    // own "dark.qss".
    velk::filename_set_entry(custom, dataFolder, string_make("dark.qss"));
    filecontents_t contents;
    filecontents_initialise(contents);
    QString text;
    if (filecontents_load(contents, custom.full_name.view)) {
        const string_t loaded = filecontents_as_string(contents);
        // The result is a QString made here, so it stays usable after contents and custom are
        // released below.
        text = to_QString(loaded);
        // Logs at Info both the path and the full text of the file, so the log shows which sheet
        // was in effect.
        log_writef(LEVEL_Info, log_application, "Using custom stylesheet: %s\n%s",
                   custom.full_name.view.text, loaded.text);
    } else {
        text = BuiltIn();
    }
    // Both buffers are released on the loaded path and on the fallback path alike, after text has
    // been set and before it is returned.
    filecontents_release(contents);
    filename_release(custom);
    return text;
}

// Needs the QApplication, because the style and the sheet are set on qApp. The sheet is chosen
// before the style is changed, so a file read that fails only changes which text is used.
void StyleSheet::Load_dark(const pathname_t& dataFolder) {
    const QString text = Choose(dataFolder);
    // The Fusion style draws every control and subcontrol that the sheet does not style, so the
    // same base style lies under both the built-in sheet and a custom one.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Replaces any application-wide sheet set earlier, and it affects every widget, including ones
    // that already exist.
    qApp->setStyleSheet(text);
}

} // namespace velk::fennick
