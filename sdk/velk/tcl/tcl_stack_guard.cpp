// The stack guard of the script host.
#include "velk/tcl/tcl_stack_guard.h"

#include <tcl.h>

#include "velk/core/thread.h"
#include "velk/tcl/tcl_script.h"

namespace velk {

namespace {

// The C stack one level of nesting may take, with room to spare. Measured with Tcl
// 8.6.13 on x86-64: a procedure call takes none, a level of "lsort -command" recursion
// 656 bytes, "interp eval" into a child 690, a variable trace that fires another one
// 1.5 KiB, and a level of nested compilation (brackets, braced expr or if bodies) up to
// 1.34 KiB.
constexpr size_t LevelBytes = 2048;

int watch_command(void* data, Tcl_Interp* interp, int, const char*, Tcl_Command, int,
                  Tcl_Obj* const*) {
    const tcl_stack_guard_t* guard = static_cast<const tcl_stack_guard_t*>(data);
    // The stack grows down: the address of this frame is how far it has come.
    if (uintptr_t(__builtin_frame_address(0)) >= guard->floor)
        return TCL_OK;
    Tcl_SetObjResult(interp, Tcl_NewStringObj("script recursion too deep: out of stack", -1));
    Tcl_SetErrorCode(interp, "TCL", "LIMIT", "STACK", nullptr);
    return TCL_ERROR;
}

} // namespace

bool tcl_stack_guard_initialise(tcl_stack_guard_t& guard) {
    guard = tcl_stack_guard_t{};
    uintptr_t low = 0, high = 0;
    if (!thread_get_stack(low, high)) {
        log_writef(LEVEL_Error, log_tcl, "TCL stack unknown: script recursion is not guarded");
        return false;
    }
    // Tcl compiles a script up to 1.25 times the recursion limit deep before any of it
    // runs, which no command watch sees: an interpreter may have no higher a limit than
    // the reserve holds at that depth. A single interpreter thus ends in Tcl's own "too
    // many nested evaluations" within half the stack, and the watch stops nesting through
    // several interpreters while the reserve is still whole.
    const size_t size = high - low;
    guard.floor = low + size / 2;
    const size_t levels = size / 2 / (LevelBytes * 5 / 4);
    guard.max_recursion = levels < 1 ? 1 : levels > 1000000 ? 1000000 : int(levels);
    log_writef(LEVEL_Info, log_tcl, "TCL stack: %zu KiB, recursion limit at most %d", size / 1024,
               guard.max_recursion);
    return true;
}

void tcl_stack_guard_limit(const tcl_stack_guard_t& guard, Tcl_Interp* interp) {
    // Setting a limit gives back the one it replaced.
    int limit = Tcl_SetRecursionLimit(interp, guard.max_recursion);
    if (limit < guard.max_recursion)
        Tcl_SetRecursionLimit(interp, limit);
}

void tcl_stack_guard_watch(const tcl_stack_guard_t& guard, Tcl_Interp* interp) {
    // Commands Tcl compiles inline (set, incr, if, ...) are not watched, which keeps them
    // compiled: whatever they nest (a variable trace, a loop body) runs other commands.
    if (guard.floor != 0)
        Tcl_CreateObjTrace(interp, 0, TCL_ALLOW_INLINE_COMPILATION, watch_command,
                           const_cast<tcl_stack_guard_t*>(&guard), nullptr);
}

} // namespace velk
