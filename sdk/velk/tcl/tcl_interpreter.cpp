// The Tcl interpreter of the script host.
#include "velk/tcl/tcl_interpreter.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <tcl.h>
#include <vector>

namespace velk {

TclScript* TclInterpreter::m_script = nullptr;

namespace {

// The output channel: every block Tcl flushes (a line: the channel is line buffered)
// becomes one entry of the "TCL" log.
int MyTclCloseProc(void*, Tcl_Interp*) { return 0; }

int MyTclOutputProc(void*, const char* buf, int len, int* error) {
    *error = 0;
    if (len <= 0)
        return 0;
    int shown = len;
    if (buf[shown - 1] == '\n') // the entry ends the line itself
        --shown;
    if (log_begin(LEVEL_Info, log_tcl)) {
        std::string text(buf, size_t(shown));
        log_print("\n");
        log_print(text.c_str());
        log_end();
    }
    return len;
}

void MyTclWatchProc(void*, int) {}

int MyTclBlockModeProc(void*, int) { return 0; }

Tcl_ChannelType channel_type = {
    "fennick-log",         // typeName
    TCL_CHANNEL_VERSION_5, // version
    MyTclCloseProc,        // closeProc
    nullptr,               // inputProc
    MyTclOutputProc,       // outputProc
    nullptr,               // seekProc
    nullptr,               // setOptionProc
    nullptr,               // getOptionProc
    MyTclWatchProc,        // watchProc
    nullptr,               // getHandleProc
    nullptr,               // close2Proc
    MyTclBlockModeProc,    // blockModeProc
    nullptr,               // flushProc
    nullptr,               // handlerProc
    nullptr,               // wideSeekProc
    nullptr,               // threadActionProc
    nullptr,               // truncateProc
};

void MyFree(char* text) { free(text); }

int CmdProc(void* client_data, Tcl_Interp* interp, int argc, const char** argv) {
    TclCommand* command = static_cast<TclCommand*>(client_data);
    std::string call = "Processing TCL command:";
    for (int i = 0; i < argc; ++i) {
        call += ' ';
        call += argv[i];
    }
    log_writef(LEVEL_Info, log_tcl, "%s", call.c_str());
    TclScript* script = TclInterpreter::m_script;
    if (script != nullptr && !script->IsActive()) {
        log_writef(LEVEL_Info, log_tcl, "TCL script exiting due to Fennick state");
        return TCL_RETURN;
    }
    std::string result;
    command->currentScript = script;
    bool ok = command->Process(result, argc, argv);
    command->currentScript = nullptr;
    if (!ok) {
        log_writef(LEVEL_Error, log_tcl, "TCL command failed: %s", call.c_str());
        return TCL_ERROR;
    }
    char* copy = static_cast<char*>(malloc(result.size() + 1));
    if (copy != nullptr) {
        memcpy(copy, result.c_str(), result.size() + 1);
        Tcl_SetResult(interp, copy, MyFree);
    }
    log_writef(LEVEL_Info, log_tcl, "TCL command returned: %s", result.c_str());
    return TCL_OK;
}

void CmdDeleteProc(void* client_data) {
    static_cast<TclCommand*>(client_data)->token.store(nullptr);
}

// A script's error trace as the log shows it. A runaway recursion leaves one of
// megabytes, a few lines for every level; its beginning (the error and where it came up)
// and its end (where the script started it) are kept, whole lines, and the middle is
// left out.
std::string error_trace(const char* info) {
    constexpr size_t Head = 16384, Tail = 4096;
    std::string text = info != nullptr ? info : "";
    if (text.size() <= Head + Tail)
        return text;
    size_t head = text.rfind('\n', Head);
    size_t tail = text.find('\n', text.size() - Tail);
    if (head == std::string::npos || tail == std::string::npos || tail <= head)
        return text;
    return text.substr(0, head) + "\n    ... (" + std::to_string(tail - head) +
           " bytes left out) ..." + text.substr(tail);
}

// Every interpreter the host prepared knows its host under this key.
constexpr const char* HostKey = "velk::TclInterpreter";

// True when `word` is a non-empty beginning of `full`: Tcl takes any unique one for a
// subcommand.
bool abbreviates(const char* word, const char* full) {
    size_t length = strlen(word);
    return length > 0 && strncmp(word, full, length) == 0;
}

// Runs `command` with its last word, a recursion limit, lowered to the guard's ceiling.
template <typename Command>
int call_with_limit(const tcl_stack_guard_t& guard, Command command, void* data, Tcl_Interp* interp,
                    int objc, Tcl_Obj* const objv[]) {
    Tcl_WideInt asked = 0;
    if (Tcl_GetWideIntFromObj(nullptr, objv[objc - 1], &asked) != TCL_OK ||
        asked <= guard.max_recursion)
        return command(data, interp, objc, objv); // Tcl reports what is not a number
    log_writef(LEVEL_Warning, log_tcl,
               "TCL recursion limit %lld lowered to %d: the stack holds no more",
               static_cast<long long>(asked), guard.max_recursion);
    std::vector<Tcl_Obj*> words(objv, objv + objc);
    words.back() = Tcl_NewIntObj(guard.max_recursion);
    Tcl_IncrRefCount(words.back());
    int status = command(data, interp, objc, words.data());
    Tcl_DecrRefCount(words.back());
    return status;
}

} // namespace

TclInterpreter::TclInterpreter() = default;

TclInterpreter::~TclInterpreter() { Release(); }

bool TclInterpreter::Create() {
    tcl_library_initialise(nullptr);
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (interp == nullptr) {
        log_writef(LEVEL_Error, log_tcl, "Failed to initialise TCL");
        return false;
    }
    if (Tcl_Init(interp) != TCL_OK)
        log_writef(LEVEL_Error, log_tcl, "Problem initializing TCL:\n%s",
                   Tcl_GetStringResult(interp));
    // A channel of our own in place of standard output; the process's own standard
    // output stays open.
    Tcl_Channel channel = Tcl_CreateChannel(&channel_type, "custom", nullptr, TCL_WRITABLE);
    if (channel != nullptr) {
        Tcl_RegisterChannel(interp, channel);
        Tcl_SetStdChannel(channel, TCL_STDOUT);
        Tcl_SetChannelOption(interp, channel, "-buffering", "line");
    }
    m_watching = false;
    if (!Prepare(interp)) {
        Tcl_DeleteInterp(interp);
        return false;
    }
    m_lock.Acquire();
    m_interp = interp;
    m_lock.Release();
    for (TclCommand* command : m_commands)
        command->token.store(
            Tcl_CreateCommand(m_interp, command->GetName(), CmdProc, command, CmdDeleteProc));
    return true;
}

void TclInterpreter::Destroy() {
    m_lock.Acquire();
    Tcl_Interp* interp = m_interp;
    m_interp = nullptr;
    m_lock.Release();
    if (interp != nullptr)
        Tcl_DeleteInterp(interp);
}

bool TclInterpreter::Prepare(Tcl_Interp* interp) {
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, "interp", &info) || info.objProc == nullptr ||
        (m_interpCommand != nullptr && info.objProc != m_interpCommand)) {
        log_writef(LEVEL_Error, log_tcl, "TCL interpreter without Tcl's interp command");
        return false;
    }
    m_interpCommand = info.objProc;
    Tcl_SetAssocData(interp, HostKey, nullptr, this);
    tcl_stack_guard_limit(m_guard, interp);
    // "exit" ends the script, not the process: the program then shuts down in order.
    Tcl_CreateCommand(interp, "exit", &TclInterpreter::ExitProc, this, nullptr);
    // Tcl's "interp" is reachable only through this one, so no interpreter escapes
    // preparation.
    Tcl_CreateObjCommand(interp, "interp", &TclInterpreter::InterpProc, this, nullptr);
    return true;
}

bool TclInterpreter::PrepareChild(Tcl_Interp* child, const char* name) {
    // Tcl names the child's command after the last element of its path, in its parent.
    Tcl_Interp* parent = Tcl_GetParent(child);
    Tcl_Command token =
        parent != nullptr ? Tcl_FindCommand(parent, name, nullptr, TCL_GLOBAL_ONLY) : nullptr;
    Tcl_CmdInfo info;
    if (token == nullptr || !Tcl_GetCommandInfoFromToken(token, &info) ||
        info.objClientData != child || info.objProc == nullptr ||
        (m_childCommand != nullptr && info.objProc != m_childCommand)) {
        log_writef(LEVEL_Error, log_tcl, "TCL interpreter %s: its command is not found", name);
        return false;
    }
    if (!Prepare(child))
        return false;
    m_childCommand = info.objProc;
    info.objProc = &TclInterpreter::ChildProc; // its data stays the child, as Tcl's needs
    Tcl_SetCommandInfoFromToken(token, &info);
    // A single interpreter stays within its recursion limit; several can nest in one
    // another without end.
    if (!m_watching) {
        m_watching = true;
        tcl_stack_guard_watch(m_guard, m_interp);
    }
    tcl_stack_guard_watch(m_guard, child);
    return true;
}

int TclInterpreter::InterpProc(void* self, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TclInterpreter* host = static_cast<TclInterpreter*>(self);
    const char* word = objc > 1 ? Tcl_GetString(objv[1]) : "";
    if (objc == 4 && abbreviates(word, "recursionlimit")) // interp recursionlimit path limit
        return call_with_limit(host->m_guard, host->m_interpCommand, nullptr, interp, objc, objv);
    int status = host->m_interpCommand(nullptr, interp, objc, objv);
    if (status != TCL_OK || !abbreviates(word, "create"))
        return status;
    // The result is the new interpreter's path.
    Tcl_Obj* path = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(path);
    Tcl_Interp* child = Tcl_GetChild(interp, Tcl_GetString(path));
    int length = 0;
    Tcl_Obj* name = nullptr;
    if (child == nullptr || Tcl_ListObjLength(nullptr, path, &length) != TCL_OK || length == 0 ||
        Tcl_ListObjIndex(nullptr, path, length - 1, &name) != TCL_OK ||
        !host->PrepareChild(child, Tcl_GetString(name))) {
        if (child != nullptr)
            Tcl_DeleteInterp(child);
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("cannot prepare interpreter \"%s\"", Tcl_GetString(path)));
        status = TCL_ERROR;
    }
    Tcl_DecrRefCount(path);
    return status;
}

int TclInterpreter::ChildProc(void* child, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // The command runs in the child's parent, which the host prepared.
    TclInterpreter* host = static_cast<TclInterpreter*>(Tcl_GetAssocData(interp, HostKey, nullptr));
    if (host == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("interpreter unknown to the script host", -1));
        return TCL_ERROR;
    }
    if (objc == 3 &&
        abbreviates(Tcl_GetString(objv[1]), "recursionlimit")) // $child recursionlimit limit
        return call_with_limit(host->m_guard, host->m_childCommand, child, interp, objc, objv);
    return host->m_childCommand(child, interp, objc, objv);
}

bool TclInterpreter::Initialise() {
    m_commands.clear();
    tcl_stack_guard_initialise(m_guard);
    if (!Create())
        return false;
    log_writef(LEVEL_Info, log_tcl, "TCL initialised");
    return true;
}

void TclInterpreter::Release() {
    if (m_interp == nullptr)
        return;
    Destroy();
    m_commands.clear();
    log_writef(LEVEL_Info, log_tcl, "TCL released");
}

int TclInterpreter::ExitProc(void* self, Tcl_Interp* interp, int argc, const char** argv) {
    TclInterpreter* host = static_cast<TclInterpreter*>(self);
    int code = 0;
    if (argc > 2 || (argc == 2 && Tcl_GetInt(interp, argv[1], &code) != TCL_OK)) {
        Tcl_SetResult(interp, const_cast<char*>("usage: exit ?returnCode?"), TCL_STATIC);
        return TCL_ERROR;
    }
    // The status the process would end with: its low 8 bits, as tclsh and sh give it
    // ("exit -1" is 255). Negative values never reach the host's "no exit" marker.
    host->m_exitCode = code & 0xff;
    log_writef(LEVEL_Info, log_tcl, "TCL script asked to exit with status %d", host->m_exitCode);
    host->Cancel(nullptr);
    return TCL_ERROR;
}

void TclInterpreter::Cancel(TclScript* script) {
    m_lock.Acquire();
    // Only an evaluation in progress: a cancel left on an idle interpreter would cut off
    // the next script.
    if (m_interp != nullptr && m_evaluating != nullptr &&
        (script == nullptr || script == m_evaluating)) {
        m_cancelled = true;
        Tcl_CancelEval(m_interp, nullptr, nullptr, TCL_CANCEL_UNWIND);
    }
    m_lock.Release();
}

bool TclInterpreter::Execute(TclScript& script, const char* path, const char* argv,
                             const char* params) {
    m_script = &script;
    m_exitCode = -1;
    m_cancelled = false;
    bool result = true;
    if (script.IsActive() && m_interp != nullptr) {
        script.SetState(TclScript::Running);
        log_writef(LEVEL_Info, log_tcl, "TCL script: %s", path);
        // From here on a stop cancels this evaluation; a stop that came just before is
        // seen by the check of the active flag that follows.
        m_lock.Acquire();
        m_evaluating = &script;
        m_lock.Release();
        int status = TCL_OK;
        if (script.IsActive()) {
            if (argv != nullptr) {
                log_writef(LEVEL_Info, log_tcl, "TCL argv: %s", argv);
                Tcl_SetVar(m_interp, "argv", argv, 0);
            }
            if (params != nullptr) {
                log_writef(LEVEL_Info, log_tcl, "TCL params:\n%s", params);
                if (Tcl_Eval(m_interp, params) != TCL_OK && !m_cancelled.load())
                    log_writef(LEVEL_Error, log_tcl, "Failed to set input parameters");
            }
            status = Tcl_EvalFile(m_interp, path);
        }
        m_lock.Acquire();
        m_evaluating = nullptr;
        m_lock.Release();
        if (m_cancelled.load() || !script.IsActive() || m_exitCode >= 0) {
            // Stopped (or "exit"): the run counts as completed. An interpreter whose
            // evaluation was cancelled cannot be used again: make a new one.
            log_writef(LEVEL_Info, log_tcl, "TCL script stopped: %s", path);
            log_writef(LEVEL_Info, log_tcl, "TCL script completed: %s", path);
            if (m_cancelled.load()) {
                Destroy();
                m_cancelled = false;
                if (!Create())
                    log_writef(LEVEL_Error, log_tcl, "Failed to initialise TCL");
            }
        } else if (status != TCL_OK) {
            std::string info = error_trace(Tcl_GetVar(m_interp, "errorInfo", TCL_GLOBAL_ONLY));
            log_writef(LEVEL_Error, log_tcl, "TCL output:\n%s", info.c_str());
            log_writef(LEVEL_Error, log_tcl, "TCL script failed: %s", path);
            result = false;
        } else {
            log_writef(LEVEL_Info, log_tcl, "TCL output:\n%s", Tcl_GetStringResult(m_interp));
            log_writef(LEVEL_Info, log_tcl, "TCL script completed: %s", path);
        }
    } else {
        log_writef(LEVEL_Info, log_tcl, "TCL script completed: %s", path);
    }
    if (m_script != nullptr)
        m_script->SetState(TclScript::Finished);
    m_script = nullptr;
    return result;
}

bool TclInterpreter::Register(TclCommand& command) {
    void* token = m_interp != nullptr ? Tcl_CreateCommand(m_interp, command.GetName(), CmdProc,
                                                          &command, CmdDeleteProc)
                                      : nullptr;
    command.token.store(token);
    if (token != nullptr) {
        m_commands.push_back(&command);
        log_writef(LEVEL_Info, log_tcl, "Registered TCL command: %s", command.GetName());
    } else {
        log_writef(LEVEL_Error, log_tcl, "Failed to register TCL command: %s", command.GetName());
    }
    return token != nullptr;
}

bool TclInterpreter::Unregister(TclCommand& command) {
    log_writef(LEVEL_Info, log_tcl, "Unregistered TCL command: %s", command.GetName());
    for (size_t i = 0; i < m_commands.size(); ++i)
        if (m_commands[i] == &command)
            m_commands.erase(m_commands.begin() + long(i--));
    if (m_interp != nullptr)
        Tcl_DeleteCommand(m_interp, command.GetName());
    command.token.store(nullptr);
    return true;
}

} // namespace velk
