// The headless runner's log outputs.
#include "cli/runner_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "velk/core/log.h"

namespace velk::fennick {
namespace {

// The open log file, or null when there is none; write_piece writes only while it is set, and
// runner_log_close sets it back to null.
FILE* log_file = nullptr;
bool log_verbose = false;

// Receives every piece of the log's text: the whole log goes to the file when one is open, and
// with verbose also to standard output, flushed piece by piece so it keeps its place among the
// script's own output.
void write_piece(const char* text, void*) {
    if (log_file != nullptr)
        fputs(text, log_file);
    if (log_verbose) {
        fputs(text, stdout);
        fflush(stdout);
    }
}

// What a script writes reaches the log as a "TCL" entry whose text starts a new line.
void write_entry(unsigned level, const char* module, const char* text, void*) {
    // With verbose, write_piece already puts the whole log on standard output, so echoing entries
    // here would print them twice.
    if (log_verbose)
        return;
    if (level == LEVEL_Error || level == LEVEL_Warning) {
        fprintf(stderr, "%s: %s\n", level == LEVEL_Error ? "ERROR" : "WARNING", text);
    } else if (level == LEVEL_Info && strcmp(module, "TCL") == 0 && text[0] == '\n') {
        // The leading newline only marks the script's text, so it is dropped and a newline is
        // written after the text instead.
        fputs(text + 1, stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
}

} // namespace

std::string runner_log_open(const std::string& data_folder, bool verbose) {
    log_verbose = verbose;
    std::string path;
    std::error_code error;
    std::filesystem::create_directories(data_folder, error);
    // An empty folder name is refused too, so the log path can never become "/fennick_cli_log.txt"
    // at the root of the file system.
    if (data_folder.empty() || error) {
        fprintf(stderr, "fennick-cli: cannot make the data folder %s: %s\n", data_folder.c_str(),
                error.message().c_str());
    } else {
        path = data_folder + "/fennick_cli_log.txt";
        std::string previous = data_folder + "/fennick_cli_prevlog.txt";
        // ENOENT only means there was no earlier log to keep, which is not reported.
        if (rename(path.c_str(), previous.c_str()) != 0 && errno != ENOENT)
            fprintf(stderr, "fennick-cli: cannot keep the previous log %s: %s\n", path.c_str(),
                    strerror(errno));
        // The "e" in the mode is the glibc flag that opens the file close-on-exec, so started
        // programs do not inherit it.
        log_file = fopen(path.c_str(), "we");
        if (log_file != nullptr)
            setvbuf(log_file, nullptr, _IOLBF, 0); // whole lines on disk as they come
        if (log_file == nullptr) {
            fprintf(stderr, "fennick-cli: cannot write the log %s: %s\n", path.c_str(),
                    strerror(errno));
            // An empty path tells the caller there is no file; the handlers are still installed
            // below, so the terminal output works without it.
            path.clear();
        }
    }
    log_open(write_piece, nullptr, write_entry, nullptr);
    return path;
}

void runner_log_close() {
    // The log is closed and both handlers cleared before fclose, so nothing sent through the log
    // afterwards can reach a closed file.
    log_close();
    log_set_entry_handler(nullptr, nullptr);
    log_set_handler(nullptr, nullptr);
    if (log_file != nullptr)
        fclose(log_file);
    log_file = nullptr;
}

} // namespace velk::fennick
