// The application log.
#include "desktop/app_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "core/options.h"
#include "velk/core/datetime.h"
#include "velk/core/file.h"
#include "velk/core/log.h"

namespace velk::fennick {

namespace {
constexpr int MaxTextsPerUpdate = 20000;
} // namespace

Log::Log(const pathname_t& dataFolder, const filename_t& logFile, const filename_t& previousFile,
         QObject* parent, bool echo)
    : QObject(parent), m_echo(echo) {
    path_create(dataFolder.path.view);
    if (file_exists(logFile.full_name.view))
        file_rename(logFile.full_name.view, previousFile.full_name.view);
    // "e": the file is not handed down to the programs the application starts.
    m_file = fopen(logFile.full_name.view.text, "we");
    const int openError = errno;
    // Line-buffered: every finished entry is in the file at once, so a crash or a kill
    // loses nothing that was logged, and other programs can follow the file.
    if (m_file != nullptr)
        setvbuf(m_file, nullptr, _IOLBF, 0);
    m_pipeOpen = datapipe_initialise(m_pipe);
    // A log not open yet is opened straight onto this object, so that the file begins with
    // the log's own first entry (platform and compiler).
    if (log_is_open())
        log_set_handler(&Log::LogHandler, this);
    else
        log_open(&Log::LogHandler, this, nullptr, nullptr);
    log_register_module(log_application);
    if (m_file != nullptr) {
        log_writef(LEVEL_Info, log_application, "Log file opened: %s", logFile.full_name.view.text);
        datetime_t now;
        datetime_set_now(now);
        log_writef(LEVEL_Info, log_application, "Date: %02d/%02d/%04d %02d:%02d:%02d.%03d", now.day,
                   now.month, now.year, now.hour, now.minute, now.second, now.microsecond / 1000);
    } else {
        log_writef(LEVEL_Error, log_application, "Failed to open log file \"%s\": %s",
                   logFile.full_name.view.text, strerror(openError));
    }
}

Log::~Log() {
    log_writef(LEVEL_Info, log_application, "Log file closed");
    // Once the handler is replaced (under the log lock) no thread is inside it any more.
    log_set_handler(nullptr, nullptr);
    release();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr) {
        fclose(m_file);
        m_file = nullptr;
    }
    if (m_pipeOpen) {
        datapipe_release(m_pipe);
        m_pipeOpen = false;
    }
}

void Log::LogHandler(const char* text, void* user) {
    Log* log = static_cast<Log*>(user);
    if (log->m_echo)
        log_default_handler(text, nullptr);
    std::lock_guard<std::mutex> lock(log->m_mutex);
    log->write(text);
}

void Log::append(const char* text) {
    if (text == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    write(text);
}

void Log::write(const char* text) {
    const size_t length = strlen(text);
    if (m_file != nullptr)
        fwrite(text, 1, length, m_file);
    if (!m_pipeOpen || m_released)
        return;
    // Texts dropped earlier are announced first, once there is room again, so the panel
    // shows where it has a gap.
    const uint64_t dropped = m_dropped.load();
    if (dropped != m_droppedReported) {
        char note[96];
        const int n = snprintf(note, sizeof(note),
                               "[%" PRIu64 " log texts were not shown here; see the log file]\n",
                               dropped - m_droppedReported);
        if (!commit(note, size_t(n))) {
            m_dropped.fetch_add(1);
            return;
        }
        m_droppedReported = dropped;
    }
    if (!commit(text, length))
        m_dropped.fetch_add(1);
}

bool Log::commit(const char* text, size_t length) {
    if (length + 1 > UINT32_MAX)
        return false;
    void* block = nullptr;
    // Never waits: the caller may hold the log lock, and the reader may be this very thread.
    if (!datapipe_write_begin(m_pipe, block, uint32_t(length + 1)))
        return false;
    memcpy(block, text, length + 1);
    datapipe_write_end(m_pipe);
    return true;
}

void Log::flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr)
        fflush(m_file);
}

void Log::release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_released || !m_pipeOpen)
        return;
    m_released = true;
    datapipe_read_detach(m_pipe);
}

void Log::handleUpdate() {
    if (!m_pipeOpen || m_released)
        return;
    void* data = nullptr;
    unsigned long size = 0;
    // Bounded, so a slot that logs for every text it is given cannot keep the main thread
    // here for ever; what is left waits for the next update.
    for (int count = 0; count < MaxTextsPerUpdate && datapipe_read_begin(m_pipe, data, size);
         ++count) {
        if (size > 0)
            emit logMessage(static_cast<const char*>(data));
        datapipe_read_end(m_pipe);
    }
}

} // namespace velk::fennick
