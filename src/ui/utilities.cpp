// Application-wide helpers.
#include "ui/utilities.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/utsname.h>

#include "core/camera_database.h"
#include "core/options.h"

namespace velk::fennick {

namespace {

// A value of an os-release line without its quotes and shell escapes.
QString os_release_value(QString value) {
    // Trims whitespace, then strips one matching pair of quotes, so "Foo" in double quotes becomes
    // Foo; a value whose first and last characters differ comes back trimmed but otherwise as it
    // was.
    value = value.trimmed();
    if (value.size() >= 2 &&
        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front()) {
        // Only double-quoted values drop backslashes; inside single quotes the text is kept
        // literally, as in the shell.
        const bool doubleQuoted = value.front() == QLatin1Char('"');
        value = value.mid(1, value.size() - 2);
        if (doubleQuoted) {
            QString plain;
            for (qsizetype i = 0; i < value.size(); ++i) {
                // A backslash is dropped and the character after it is kept, so a\"b becomes a"b;
                // a backslash that ends the value has nothing after it and is kept.
                if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
                    ++i;
                plain += value[i];
            }
            value = plain;
        }
    }
    return value;
}

// Writes `out` only on success, so a failed conversion leaves the field's earlier value in place.
bool to_int(const QString& text, int& out) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok)
        out = value;
    return ok;
}

} // namespace

// The UTF-8 bytes live until the call returns, which the string made from their pointer and length
// relies on.
bool stringbuffer_set(stringbuffer_t& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return velk::stringbuffer_set(out, string_make(bytes.constData(), uint32_t(bytes.size())));
}

bool filename_set(filename_t& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return velk::filename_set(out, string_make(bytes.constData(), uint32_t(bytes.size())));
}

bool pathname_set(pathname_t& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return velk::pathname_set(out, string_make(bytes.constData(), uint32_t(bytes.size())));
}

void rgba_set(rgba_t& out, const QColor& colour) {
    out.r = float(colour.redF());
    out.g = float(colour.greenF());
    out.b = float(colour.blueF());
    out.a = float(colour.alphaF());
}

void rgba_to_QColor(QColor& out, const rgba_t& colour) {
    out.setRgbF(colour.r, colour.g, colour.b, colour.a);
}

bool parse_version(string_t text, fennick_version_t& out) {
    out = fennick_version_t{};
    const QString value = to_QString(text);
    // The beta pattern is tried first because the release pattern also matches "v2.1-beta-3" and
    // would give 2.1 with no beta number.
    static const QRegularExpression beta(QStringLiteral("v([0-9]+)\\.([0-9]+)-beta-([0-9]+)"));
    static const QRegularExpression release(QStringLiteral("v([0-9]+)\\.([0-9]+)"));
    fennick_version_t found;
    QRegularExpressionMatch match = beta.match(value);
    if (match.hasMatch()) {
        found.isBeta = true;
        if (!to_int(match.captured(1), found.major) || !to_int(match.captured(2), found.minor) ||
            !to_int(match.captured(3), found.beta))
            return false;
        out = found;
        return true;
    }
    match = release.match(value);
    if (match.hasMatch()) {
        if (!to_int(match.captured(1), found.major) || !to_int(match.captured(2), found.minor))
            return false;
        out = found;
        return true;
    }
    return false;
}

void compute_camera_label(const camera_t& camera, QString& out) {
    string_t name = stringid_string(camera.name);
    // An empty serial skips the database lookup, so such a camera is labelled by its own name; a
    // camera named D800 with number 3 gives "D800 (3)".
    if (camera.serial.length > 0) {
        const camera_database_entry_t* entry = camera_database_find(camera.serial);
        if (entry != nullptr && entry->name.view.length > 0)
            name = entry->name.view;
    }
    out = QStringLiteral("%1 (%2)").arg(to_QString(name)).arg(camera.id.number);
}

QString os_description(const QStringList& osReleaseFiles) {
    QString name;
    for (const QString& path : osReleaseFiles) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QString pretty, plain;
        // Keys must start at the beginning of a line, and a later line with the same key
        // overwrites an earlier one.
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("PRETTY_NAME=")))
                pretty = os_release_value(line.mid(12));
            else if (line.startsWith(QLatin1String("NAME=")))
                plain = os_release_value(line.mid(5));
        }
        // Stops at the first file that opens, even when it names nothing; later files are read
        // only when an earlier one cannot be opened.
        name = !pretty.isEmpty() ? pretty : plain;
        break;
    }
    if (name.isEmpty())
        name = QStringLiteral("Linux");
    struct utsname system;
    // The kernel release is appended only when uname succeeds; a name Foo and a release 1.2 give
    // "Foo 1.2".
    if (uname(&system) == 0)
        name += QLatin1Char(' ') + QString::fromUtf8(system.release);
    return name;
}

void identify_os() {
    log_writef(LEVEL_Info, log_application, "Identified OS: %s",
               os_description().toUtf8().constData());
}

} // namespace velk::fennick
