// Where the application meets its windows. The user-interface library (the CMake target
// fennick_ui, linked into the program whenever it exists) implements these two functions
// with its main window and its error dialog; without it the program links the plain
// stand-ins of placeholder_window.cpp. Main thread only.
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
