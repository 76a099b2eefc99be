// The application's windows: the main window and the error dialog.
#include "application/window_factory.h"

#include <QMessageBox>

#include "application/application.h"
#include "display/logic_display_host.h"
#include "logic/logic.h"
#include "ui/main_window.h"

namespace velk::fennick {

QWidget* create_main_window(Application& application) {
    Logic* logic = application.logic();
    if (logic == nullptr)
        return nullptr;
    // The displays read the controller's cameras, live view and options through it.
    new LogicDisplayHost(*logic, logic);
    MainWindow* window = new MainWindow(*logic);
    window->show();
    return window;
}

} // namespace velk::fennick
