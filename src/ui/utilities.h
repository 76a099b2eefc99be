// Small helpers of the windows: converting between Qt and foundation texts and colours,
// reading version texts, a camera's display label and the operating system's description.
// Texts cross between Qt and the foundation as UTF-8. The launchers of programs, documents
// and folders are the controller's (controller/launchers.h), included here for the windows.
#pragma once

#include "controller/launchers.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "velk/camera/camera_protocol.h"
#include "velk/core/filename.h"
#include "velk/core/path.h"
#include "velk/core/stringbuffer.h"
#include "velk/graphics/geometry.h"

class QColor;

namespace velk::fennick {

// Qt texts into foundation records, as UTF-8. False when memory runs out (record unchanged).
bool stringbuffer_set(stringbuffer_t& out, const QString& text);
bool filename_set(filename_t& out, const QString& text);
bool pathname_set(pathname_t& out, const QString& text);
// A foundation text as a QString (UTF-8).
inline QString to_QString(string_t text) { return QString::fromUtf8(text.text, int(text.length)); }

// Colours between the options' record and Qt (floating-point components 0..1).
void rgba_set(rgba_t& out, const QColor& colour);
void rgba_to_QColor(QColor& out, const rgba_t& colour);
// The design's name for rgba_to_QColor (it fills the colour).
inline void rgba_to_QString(QColor& out, const rgba_t& colour) { rgba_to_QColor(out, colour); }

// A version text: "vMAJOR.MINOR" or "vMAJOR.MINOR-beta-N".
struct fennick_version_t {
    int major = 2;
    int minor = 0;
    int beta = 0;
    bool isBeta = false;
};
// Finds "vA.B-beta-C" or else "vA.B" anywhere in the text. True with `out` set from it;
// false with `out` at 2.0, not beta, when neither is there (or a number is too large).
bool parse_version(string_t text, fennick_version_t& out);

// "<name> (<number>)": the name the camera database holds for the camera's serial number
// (when it holds a non-empty one), else the camera's own name.
void compute_camera_label(const camera_t& camera, QString& out);

// "<pretty name> <kernel release>": PRETTY_NAME of the os-release file (the first of
// the files that can be read; NAME when it has no pretty name, "Linux" when neither) and
// the release uname gives.
QString os_description(const QStringList& osReleaseFiles = {"/etc/os-release",
                                                            "/usr/lib/os-release"});
// Logs "Identified OS: <os_description()>" at info level.
void identify_os();

} // namespace velk::fennick
