// The stack guard of the script host: keeps the scripts of an interpreter, and of the
// interpreters they create, inside the C stack of the thread that runs them. Tcl 8.6
// calls procedures without growing the C stack, but every evaluation or compilation
// that nests through C ("lsort -command", variable traces, "interp eval", a script
// inside brackets) takes up to about 1.5 KiB of it a level. Tcl bounds those levels only
// by the recursion limit of each interpreter, which scripts can raise at will and which
// every child interpreter has for itself.
#pragma once

#include <cstddef>
#include <cstdint>

struct Tcl_Interp;

namespace velk {

// The C stack the "TCL" thread asks for: room for recursion limits up to 6553, well past
// Tcl's default of 1000.
constexpr size_t TCL_StackSize = size_t(32) << 20;

struct tcl_stack_guard_t {
    uintptr_t floor = 0;      // a command starting below this address fails; 0: unguarded
    int max_recursion = 1000; // the highest recursion limit an interpreter may have
};

// Sizes the guard from the calling thread's stack: half of it is kept in reserve, and
// the recursion limit may go only as high as the other half holds. False (logged) when
// the stack cannot be read: the guard then watches nothing and keeps Tcl's default limit
// as the ceiling.
bool tcl_stack_guard_initialise(tcl_stack_guard_t& guard);
// Lowers the interpreter's recursion limit to the guard's ceiling when it is above.
void tcl_stack_guard_limit(const tcl_stack_guard_t& guard, Tcl_Interp* interp);
// Watches every command the interpreter runs from now on: one that starts with less
// than the reserve left fails with the Tcl error "script recursion too deep: out of
// stack". Costs time on every command; needed once a script has more than one
// interpreter (a single one stays within its limit). The guard must outlive the
// interpreter, which must run on the guard's thread.
void tcl_stack_guard_watch(const tcl_stack_guard_t& guard, Tcl_Interp* interp);

} // namespace velk
