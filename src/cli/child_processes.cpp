// The processes below this one, through /proc.
#include "cli/child_processes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <unistd.h>

namespace velk::fennick {
namespace {

// The parent of a process from /proc/<pid>/stat ("pid (name) state ppid ..."; the name
// may hold spaces and parentheses, so the fields are read after its last ')'); -1 when
// it cannot be read.
pid_t parent_of(const char* pid) {
    char path[300];
    snprintf(path, sizeof(path), "/proc/%s/stat", pid);
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return -1;
    char text[512];
    size_t length = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[length] = 0;
    const char* close = strrchr(text, ')');
    char state = 0;
    int parent = -1;
    if (close == nullptr || sscanf(close + 1, " %c %d", &state, &parent) != 2)
        return -1;
    return pid_t(parent);
}

} // namespace

std::vector<pid_t> child_processes_list() {
    std::multimap<pid_t, pid_t> children; // parent -> child
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return {};
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != 0 || pid <= 0)
            continue;
        pid_t parent = parent_of(entry->d_name);
        if (parent > 0)
            children.emplace(parent, pid_t(pid));
    }
    closedir(proc);
    std::vector<pid_t> found;
    std::vector<pid_t> pending = {getpid()};
    while (!pending.empty()) {
        pid_t parent = pending.back();
        pending.pop_back();
        auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

int child_processes_signal(int signal) {
    std::vector<pid_t> pids = child_processes_list();
    for (pid_t pid : pids)
        kill(pid, signal);
    return int(pids.size());
}

} // namespace velk::fennick
