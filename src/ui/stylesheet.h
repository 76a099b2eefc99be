// The application's look: Qt's "Fusion" style under the built-in dark style sheet, or
// under the user's own "dark.qss" from the data folder, which replaces the built-in one
// entirely.
#pragma once

#include <QString>

#include "velk/core/path.h"

namespace velk::fennick {

class StyleSheet {
  public:
    // The built-in dark style sheet.
    static QString BuiltIn();
    // The text of "dark.qss" in the folder when it can be read (logged as "Using custom
    // stylesheet: <path>" with its text), else the built-in style sheet.
    static QString Choose(const pathname_t& dataFolder);
    // Sets the "Fusion" style and applies Choose(dataFolder) to the whole application.
    // Needs the QApplication.
    static void Load_dark(const pathname_t& dataFolder);
};

} // namespace velk::fennick
