// The EOS device's state machine: printable names, the fixed transition table and the
// StateModel that looks pairs up in it.
#include "velk/camera/src/eos/eos_state.h"

#include "velk/core/log.h"

namespace velk {

using S = EosState;

// Every (real state, event) pair once; a cell without a change of state keeps the state.
const EosState::Transition EosState::Transitions[] = {
    // STATE_Disconnected
    {S::STATE_Disconnected, S::EVENT_Connect, S::ACTION_OpenSession, S::STATE_Ready},
    {S::STATE_Disconnected, S::EVENT_Disconnect, S::ACTION_None, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_TakePhoto, S::ACTION_NotifyError, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_AutoFocus, S::ACTION_NotifyError, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_FocusComplete, S::ACTION_NotifyFocus, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_BulbStart, S::ACTION_NotifyError, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_BulbStop, S::ACTION_None, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_SendCommand, S::ACTION_NotifyError, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_SetProperty, S::ACTION_NotifyError, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_Download, S::ACTION_NotifyError, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_DownloadLiveView, S::ACTION_None, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_PhotoTaken, S::ACTION_None, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_PhotoFailed, S::ACTION_None, S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_PropertyChanged, S::ACTION_NotifyProperty,
     S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_TransferRequest, S::ACTION_ProcessTransfer,
     S::STATE_Disconnected},
    {S::STATE_Disconnected, S::EVENT_Disconnected, S::ACTION_None, S::STATE_Disconnected},
    // STATE_Ready
    {S::STATE_Ready, S::EVENT_Connect, S::ACTION_None, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_Disconnect, S::ACTION_CloseSession, S::STATE_Disconnected},
    {S::STATE_Ready, S::EVENT_TakePhoto, S::ACTION_SendCommand, S::STATE_PhotoPending},
    {S::STATE_Ready, S::EVENT_AutoFocus, S::ACTION_SendCommand, S::STATE_FocusPending},
    {S::STATE_Ready, S::EVENT_FocusComplete, S::ACTION_NotifyFocus, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_BulbStart, S::ACTION_SendCommand, S::STATE_BulbPending},
    {S::STATE_Ready, S::EVENT_BulbStop, S::ACTION_None, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_SendCommand, S::ACTION_SendCommand, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_SetProperty, S::ACTION_SetProperty, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_Download, S::ACTION_Download, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_DownloadLiveView, S::ACTION_DownloadLiveView, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_PhotoTaken, S::ACTION_NotifyPhoto, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_PhotoFailed, S::ACTION_None, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_PropertyChanged, S::ACTION_NotifyProperty, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_TransferRequest, S::ACTION_ProcessTransfer, S::STATE_Ready},
    {S::STATE_Ready, S::EVENT_Disconnected, S::ACTION_Abort, S::STATE_Disconnected},
    // STATE_PhotoPending
    {S::STATE_PhotoPending, S::EVENT_Connect, S::ACTION_None, S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_Disconnect, S::ACTION_CloseSession, S::STATE_Disconnected},
    {S::STATE_PhotoPending, S::EVENT_TakePhoto, S::ACTION_NotifyError, S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_AutoFocus, S::ACTION_NotifyError, S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_FocusComplete, S::ACTION_NotifyFocus, S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_BulbStart, S::ACTION_NotifyError, S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_BulbStop, S::ACTION_None, S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_SendCommand, S::ACTION_NotifyError, S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_SetProperty, S::ACTION_NotifyError, S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_Download, S::ACTION_NotifyError, S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_DownloadLiveView, S::ACTION_None, S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_PhotoTaken, S::ACTION_NotifyPhoto, S::STATE_Ready},
    {S::STATE_PhotoPending, S::EVENT_PhotoFailed, S::ACTION_NotifyFailure, S::STATE_Ready},
    {S::STATE_PhotoPending, S::EVENT_PropertyChanged, S::ACTION_NotifyProperty,
     S::STATE_PhotoPending},
    {S::STATE_PhotoPending, S::EVENT_TransferRequest, S::ACTION_ProcessTransfer, S::STATE_Ready},
    {S::STATE_PhotoPending, S::EVENT_Disconnected, S::ACTION_Abort, S::STATE_Disconnected},
    // STATE_BulbPending
    {S::STATE_BulbPending, S::EVENT_Connect, S::ACTION_None, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_Disconnect, S::ACTION_CloseSession, S::STATE_Disconnected},
    {S::STATE_BulbPending, S::EVENT_TakePhoto, S::ACTION_NotifyError, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_AutoFocus, S::ACTION_NotifyError, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_FocusComplete, S::ACTION_NotifyFocus, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_BulbStart, S::ACTION_NotifyError, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_BulbStop, S::ACTION_SendCommand, S::STATE_PhotoPending},
    {S::STATE_BulbPending, S::EVENT_SendCommand, S::ACTION_NotifyError, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_SetProperty, S::ACTION_NotifyError, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_Download, S::ACTION_NotifyError, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_DownloadLiveView, S::ACTION_None, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_PhotoTaken, S::ACTION_None, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_PhotoFailed, S::ACTION_None, S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_PropertyChanged, S::ACTION_NotifyProperty,
     S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_TransferRequest, S::ACTION_ProcessTransfer,
     S::STATE_BulbPending},
    {S::STATE_BulbPending, S::EVENT_Disconnected, S::ACTION_Abort, S::STATE_Disconnected},
    // STATE_FocusPending
    {S::STATE_FocusPending, S::EVENT_Connect, S::ACTION_None, S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_Disconnect, S::ACTION_CloseSession, S::STATE_Disconnected},
    {S::STATE_FocusPending, S::EVENT_TakePhoto, S::ACTION_NotifyError, S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_AutoFocus, S::ACTION_None, S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_FocusComplete, S::ACTION_NotifyFocus, S::STATE_Ready},
    {S::STATE_FocusPending, S::EVENT_BulbStart, S::ACTION_NotifyError, S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_BulbStop, S::ACTION_None, S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_SendCommand, S::ACTION_NotifyError, S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_SetProperty, S::ACTION_NotifyError, S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_Download, S::ACTION_NotifyError, S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_DownloadLiveView, S::ACTION_DownloadLiveView,
     S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_PhotoTaken, S::ACTION_NotifyPhoto, S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_PhotoFailed, S::ACTION_None, S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_PropertyChanged, S::ACTION_NotifyProperty,
     S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_TransferRequest, S::ACTION_ProcessTransfer,
     S::STATE_FocusPending},
    {S::STATE_FocusPending, S::EVENT_Disconnected, S::ACTION_Abort, S::STATE_Disconnected},
};
// The count comes from the array itself, so adding or removing a row keeps it right. Five blocks
// of 16 rows give 80, one row per real state and event other than EVENT_None, which is what the
// cache constructor walks.
const int EosState::NumTransitions =
    int(sizeof(EosState::Transitions) / sizeof(EosState::Transitions[0]));

namespace {

// There is one cell per (real state, event) pair, with EVENT_None counted: 5 × 17 = 85. The table
// never lists the five EVENT_None cells, so they keep the default written by the constructor.
constexpr int CacheSize = EosState::NumStates * EosState::NumEvents;

// The lookup, indexed by state × NumEvents + event. Pairs the table does not list (every
// EVENT_None pair) lead to STATE_Invalid.
struct transition_cache_t {
    // A pair's cell is state × NumEvents + event; for example (STATE_Ready = 1, EVENT_TakePhoto =
    // 2) lands in cell 1 × 17 + 2 = 19.
    EosState::Transition entries[CacheSize];

    // The constructor works in two passes, and their order matters. First every cell gets a "no
    // transition" record with next STATE_Invalid; then the table rows overwrite their own cells.
    // Swapping the passes would wipe out the table. If a pair were listed twice, the later row
    // would win.
    transition_cache_t() {
        for (int s = 0; s < EosState::NumStates; ++s)
            for (int e = 0; e < EosState::NumEvents; ++e)
                entries[s * EosState::NumEvents + e] = {EosState::State(s), EosState::Event(e),
                                                        EosState::ACTION_None,
                                                        EosState::STATE_Invalid};
        // Each row's state must be below NumStates and its event below NumEvents, or its computed
        // cell would fall outside `entries`.
        for (int i = 0; i < EosState::NumTransitions; ++i) {
            const EosState::Transition& t = EosState::Transitions[i];
            // For example, {STATE_BulbPending = 3, EVENT_BulbStop = 6} is stored in cell 3 × 17 +
            // 6 = 57.
            entries[t.state * EosState::NumEvents + t.event] = t;
        }
    }
};

// Built by the first lookup of the process (thread-safe initialisation of a local static)
// and only read afterwards.
const transition_cache_t& s_cache() {
    // C++11 guarantees that a function-local static is constructed once, on the first call, even
    // when threads race. Later calls only read it.
    static const transition_cache_t cache;
    return cache;
}

} // namespace

// The names are indexed by the enum value, so this array must follow the enum order exactly.
const char* EosState::GetCStr(State state) {
    static const char* const names[] = {"STATE_Disconnected", "STATE_Ready",
                                        "STATE_PhotoPending", "STATE_BulbPending",
                                        "STATE_FocusPending", "STATE_Invalid"};
    // STATE_Invalid (5) still has a name. Any other value outside 0..5, such as -1 or 6, gets
    // "STATE_Unknown" instead of reading past the array.
    return state >= 0 && state <= STATE_Invalid ? names[state] : "STATE_Unknown";
}

// There are 17 names in Event order, with EVENT_None at index 16 as the last one.
const char* EosState::GetCStr(Event event) {
    static const char* const names[] = {"EVENT_Connect",
                                        "EVENT_Disconnect",
                                        "EVENT_TakePhoto",
                                        "EVENT_AutoFocus",
                                        "EVENT_FocusComplete",
                                        "EVENT_BulbStart",
                                        "EVENT_BulbStop",
                                        "EVENT_SendCommand",
                                        "EVENT_SetProperty",
                                        "EVENT_Download",
                                        "EVENT_DownloadLiveView",
                                        "EVENT_PhotoTaken",
                                        "EVENT_PhotoFailed",
                                        "EVENT_PropertyChanged",
                                        "EVENT_TransferRequest",
                                        "EVENT_Disconnected",
                                        "EVENT_None"};
    // The bound includes EVENT_None, so 16 prints "EVENT_None" while 17 or a negative value prints
    // "EVENT_Unknown".
    return event >= 0 && event <= EVENT_None ? names[event] : "EVENT_Unknown";
}

// There are 14 names in Action order, with ACTION_None at index 13.
const char* EosState::GetCStr(Action action) {
    static const char* const names[] = {"ACTION_OpenSession",     "ACTION_CloseSession",
                                        "ACTION_SendCommand",     "ACTION_SetProperty",
                                        "ACTION_Download",        "ACTION_DownloadLiveView",
                                        "ACTION_ProcessTransfer", "ACTION_NotifyPhoto",
                                        "ACTION_NotifyFocus",     "ACTION_NotifyFailure",
                                        "ACTION_NotifyProperty",  "ACTION_NotifyError",
                                        "ACTION_Abort",           "ACTION_None"};
    // Values outside 0..13 print "ACTION_Unknown" instead of indexing the array.
    return action >= 0 && action <= ACTION_None ? names[action] : "ACTION_Unknown";
}

// Every member takes its initializer from the header: not processing, STATE_Disconnected, no
// pending next state, and EVENT_None / ACTION_None.
StateModel<EosState>::StateModel() = default;

// Lookup uses no instance state. The reference it returns points either into the process-wide
// cache or to a function-local static, so it stays valid for the life of the process.
const EosState::Transition& StateModel<EosState>::Lookup(EosState::State state,
                                                         EosState::Event event) {
    // A state or event from outside the enumerations (a damaged message) has no transition.
    static const EosState::Transition none = {EosState::STATE_Invalid, EosState::EVENT_None,
                                              EosState::ACTION_None, EosState::STATE_Invalid};
    // EVENT_None (16) passes this check, because it is below NumEvents. It then finds its default
    // cell, whose next is STATE_Invalid, so the result is "no transition" either way.
    if (state < 0 || state >= EosState::NumStates || event < 0 || event >= EosState::NumEvents)
        return none;
    // The first lookup in the process builds the cache here.
    return s_cache().entries[state * EosState::NumEvents + event];
}

// Process is the first half of a two-step protocol. After a successful Process, the caller runs
// `out` and must then call Complete. Until Complete is called, `processing` stays true and every
// further Process fails.
bool StateModel<EosState>::Process(const EosState::Event& newEvent, EosState::Action& out) {
    // The log names the incoming event together with the transition still in flight, which is held
    // in event, action and next.
    if (processing) {
        // An action's own calls may deliver events; acting on them inside the action would
        // run two transitions at once.
        log_writef(LEVEL_Error, LOG_General,
                   "Failed to process reentrant event: %s. Current transition: (%s): %s = %s -> "
                   "(%s)",
                   EosState::GetCStr(newEvent), EosState::GetCStr(state), EosState::GetCStr(event),
                   EosState::GetCStr(action), EosState::GetCStr(next));
        // Clearing `out` ensures the caller runs nothing for the rejected event. The in-flight
        // transition is left untouched.
        out = EosState::ACTION_None;
        return false;
    }
    // The lookup uses the current state, not the pending one, because `state` changes only in
    // Complete.
    const EosState::Transition& transition = Lookup(state, newEvent);
    // For example, EVENT_None in any state, or EVENT_Connect passed to a model whose state is out
    // of range, ends here. `processing` is left false, so the next event can still be processed.
    if (transition.next == EosState::STATE_Invalid) {
        out = EosState::ACTION_None;
        log_writef(LEVEL_Error, LOG_General, "Failed to process event: (%s): %s",
                   EosState::GetCStr(state), EosState::GetCStr(newEvent));
        return false;
    }
    // The pending transition is recorded even when the row keeps the same state. For example,
    // Ready + SetProperty still needs a Complete before another event is accepted.
    out = transition.action;
    next = transition.next;
    event = newEvent;
    action = transition.action;
    // If a caller never calls Complete, this flag stays set and the machine refuses every later
    // event.
    processing = true;
    return true;
}

// Complete is the second half of the Process/Complete pair. Only here does `state` move to the
// pending `next`.
void StateModel<EosState>::Complete(bool succeeded) {
    // Without a pending Process there is nothing to finish, so a second Complete in a row does
    // nothing.
    if (!processing)
        return;
    if (succeeded) {
        // Rows that keep the state change nothing and are not logged. Ready + SetProperty → Ready
        // is one example.
        if (next != EosState::STATE_Invalid && next != state) {
            log_writef(LEVEL_Verbose, LOG_General, "State change: (%s): %s = %s -> (%s)",
                       EosState::GetCStr(state), EosState::GetCStr(event),
                       EosState::GetCStr(action), EosState::GetCStr(next));
            // For example, in STATE_Ready with EVENT_TakePhoto, a successful ACTION_SendCommand
            // moves the model to STATE_PhotoPending.
            state = next;
        }
    } else if (next != EosState::STATE_Invalid && next != state) {
        // After a failed action the state stays where it was. For example, Disconnected + Connect
        // whose OpenSession failed stays Disconnected. The error is logged only when a real state
        // change was lost.
        log_writef(LEVEL_Error, LOG_General, "Failed to change state: (%s): %s = %s -> (%s)",
                   EosState::GetCStr(state), EosState::GetCStr(event), EosState::GetCStr(action),
                   EosState::GetCStr(next));
    }
    // Both fields are reset on success and on failure alike. This lets the next Process be
    // accepted, and it stops a stale `next` from reaching a later Complete or log line.
    processing = false;
    next = EosState::STATE_Invalid;
}

} // namespace velk
