// Where the application meets its windows: the user-interface library implements these
// two functions with its main window and its error dialog (src/ui/window_factory.cpp).
// Main thread only.
#pragma once

class QWidget;

namespace velk::fennick {

class Application;

// Creates the main window and shows it (through the window's own show(), which also fits
// its layout to the screen). Called by Application::run after the controller has started
// and the Resources exist; the application owns the window and deletes it first thing in
// release(). Null when the window cannot be made: run() then shows the error dialog and
// ends with status 1.
QWidget* create_main_window(Application& application);

// Shows the application error dialog modally (the version line and the log file's text,
// or where the log file was expected). The log has been flushed before the call.
void show_error_dialog(Application& application);

} // namespace velk::fennick
