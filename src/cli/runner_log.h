// Where the headless runner's log goes: the whole log to "fennick_cli_log.txt" in the
// data folder (the previous run's kept as "fennick_cli_prevlog.txt"), and to the terminal
// what the script prints (standard output) with the warnings and errors (standard
// error); with verbose, the whole log to standard output as well.
#pragma once

#include <string>

namespace velk::fennick {

// Opens the log with these outputs. The log file is made in `data_folder` (created when
// missing); when it cannot be written the terminal output still works and the reason
// goes to standard error. Returns the log file's path, or "" without one.
std::string runner_log_open(const std::string& data_folder, bool verbose);
// Closes the log, then the file.
void runner_log_close();

} // namespace velk::fennick
