// The application log: takes over the output of the process-wide log and copies every
// piece of text to standard output, to the log file in the data folder (the previous run's
// file kept beside it) and, through a data pipe, to the main thread for the log panel.
//
// Any thread may log. The output handler runs with the log lock held, so it never waits
// for the main thread: when the pipe is full (the main thread has not drained it, or is
// itself the one logging), the panel's copy of that text is dropped and counted, and the
// panel later gets a line saying how many texts it missed. The file and standard output
// always get every text.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "velk/core/datapipe.h"
#include "velk/core/filename.h"
#include "velk/core/path.h"

namespace velk::fennick {

class Log final : public QObject {
    Q_OBJECT

  public:
    // Makes sure the data folder exists, renames an existing log file to the previous-log
    // file (replacing an older one), opens a fresh log file and installs the output
    // handler. Writes "Log file opened: <path>" and the date, or logs an error when the
    // file cannot be opened (the text then still reaches standard output and the panel).
    // `echo` false leaves standard output out (for tests). Opens the log when it is not
    // open yet (the owner closes it).
    Log(const pathname_t& dataFolder, const filename_t& logFile, const filename_t& previousFile,
        QObject* parent = nullptr, bool echo = true);
    // Writes "Log file closed", restores the default output, closes the file and releases
    // the pipe.
    ~Log() override;

    // The output handler (`user` is the Log): standard output, the file, the pipe.
    static void LogHandler(const char* text, void* user);
    // The same without the standard-output copy, for text that does not come through the
    // log. Any thread.
    void append(const char* text);
    // Puts everything written so far on disk. Any thread.
    void flush();
    // Stops reading the pipe (the main thread, before the log object goes).
    void release();

    bool isFileOpen() const { return m_file != nullptr; }
    // Texts the panel has not received because the pipe was full.
    uint64_t droppedTexts() const { return m_dropped.load(); }

  signals:
    // One text for the log panel; valid during the call only.
    void logMessage(const char* str);

  public slots:
    // Emits logMessage for every text waiting in the pipe. Main thread.
    void handleUpdate();

  private:
    // Writes to the file and the pipe; m_mutex held.
    void write(const char* text);
    // Commits one block without waiting; false when the pipe has no room now.
    bool commit(const char* text, size_t length);

    std::mutex m_mutex; // taken inside the log lock, never the other way round
    FILE* m_file = nullptr;
    datapipe_t m_pipe;
    bool m_pipeOpen = false;
    bool m_released = false;
    bool m_echo = true;
    std::atomic<uint64_t> m_dropped{0};
    uint64_t m_droppedReported = 0; // m_mutex held
};

} // namespace velk::fennick
