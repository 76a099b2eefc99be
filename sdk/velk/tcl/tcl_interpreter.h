// One Tcl interpreter, on the "TCL" thread, with its standard output in the log. The
// interpreters its scripts create get the same "exit", and all are kept inside the
// thread's stack (tcl_stack_guard.h).
#pragma once

#include <atomic>
#include <vector>

#include "velk/core/mutex.h"
#include "velk/tcl/tcl_script.h"
#include "velk/tcl/tcl_stack_guard.h"

struct Tcl_Interp;
struct Tcl_Obj;

namespace velk {

class TclInterpreter {
  public:
    TclInterpreter();
    ~TclInterpreter();
    TclInterpreter(const TclInterpreter&) = delete;
    TclInterpreter& operator=(const TclInterpreter&) = delete;

    // Creates the interpreter, its stack guard sized from the calling thread's stack;
    // false (logged) when Tcl cannot. "TCL" thread.
    bool Initialise();
    // Deletes the interpreter. "TCL" thread.
    void Release();
    // Runs the script file at `path` for `script`; argv and params may be null. True
    // when it completed, or was stopped. "TCL" thread.
    bool Execute(TclScript& script, const char* path, const char* argv, const char* params);
    bool Register(TclCommand& command);
    bool Unregister(TclCommand& command);

    // Stops the evaluation of `script` (any script when null) wherever it is (inside
    // procs, catch, loops); does nothing when that script is not being evaluated. Any
    // thread.
    void Cancel(TclScript* script);
    // The status (0 to 255: N modulo 256) a script asked for with "exit N" during the last
    // Execute, or -1 when it did not call exit.
    int GetExitCode() const { return m_exitCode; }

    // The script being evaluated in the process, or null. "TCL" thread only.
    static TclScript* m_script;

  private:
    using ObjCommand = int (*)(void*, Tcl_Interp*, int, Tcl_Obj* const*);

    bool Create();
    void Destroy();
    // Gives an interpreter, the host's or one a script made, the host's "exit", the
    // recursion ceiling, and an "interp" command that prepares the interpreters it
    // creates. False (logged) when the interpreter lacks Tcl's "interp".
    bool Prepare(Tcl_Interp* interp);
    // Prepares a child a script made, `name` the command that stands for it in its parent;
    // that command may not raise the child's recursion limit past the ceiling. From the
    // first child on, every interpreter's commands are watched. False (logged) when the
    // command is not found.
    bool PrepareChild(Tcl_Interp* child, const char* name);
    static int ExitProc(void* self, Tcl_Interp* interp, int argc, const char** argv);
    static int InterpProc(void* self, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
    static int ChildProc(void* child, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

    Tcl_Interp* m_interp = nullptr;
    Mutex m_lock; // guards m_interp and m_evaluating against a Cancel from another thread
    TclScript* m_evaluating = nullptr; // the script whose evaluation a Cancel may stop
    std::atomic<bool> m_cancelled{false};
    int m_exitCode = -1;
    std::vector<TclCommand*> m_commands; // registered, to register again on a new interpreter
    tcl_stack_guard_t m_guard;
    bool m_watching = false;              // scripts made interpreters: all are watched
    ObjCommand m_interpCommand = nullptr; // Tcl's own "interp"
    ObjCommand m_childCommand = nullptr;  // Tcl's own command of a child interpreter
};

} // namespace velk
