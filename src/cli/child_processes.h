// The processes a script started (and theirs, and so on), found through /proc, so that a
// stopped script leaves none behind.
#pragma once

#include <sys/types.h>
#include <vector>

namespace velk::fennick {

// Every process below this one: children, grandchildren, ... (empty when /proc cannot
// be read).
std::vector<pid_t> child_processes_list();
// Sends the signal to every process below this one; returns how many there were.
int child_processes_signal(int signal);

} // namespace velk::fennick
