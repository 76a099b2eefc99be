// The EOS device's state machine: its states, events and actions with their printable
// names, the fixed transition table, the argument record an event carries, and the
// StateModel that looks up (state, event) and guards against re-entry. The table is
// built once for the process and only read afterwards.
#pragma once

#include <cstdint>

#include "velk/camera/src/eos/eds.h"

namespace velk {

class CameraPhoto;

struct EosState {
    enum State : int {
        STATE_Disconnected = 0,
        STATE_Ready,
        STATE_PhotoPending,
        STATE_BulbPending,
        STATE_FocusPending,
        STATE_Invalid, // no transition
    };
    enum Event : int {
        EVENT_Connect = 0,
        EVENT_Disconnect,
        EVENT_TakePhoto,
        EVENT_AutoFocus,
        EVENT_FocusComplete,
        EVENT_BulbStart,
        EVENT_BulbStop,
        EVENT_SendCommand,
        EVENT_SetProperty,
        EVENT_Download,
        EVENT_DownloadLiveView,
        EVENT_PhotoTaken,
        EVENT_PhotoFailed,
        EVENT_PropertyChanged,
        EVENT_TransferRequest,
        EVENT_Disconnected,
        EVENT_None, // 16
    };
    enum Action : int {
        ACTION_OpenSession = 0,
        ACTION_CloseSession,
        ACTION_SendCommand,
        ACTION_SetProperty,
        ACTION_Download,
        ACTION_DownloadLiveView,
        ACTION_ProcessTransfer,
        ACTION_NotifyPhoto,
        ACTION_NotifyFocus,
        ACTION_NotifyFailure,
        ACTION_NotifyProperty,
        ACTION_NotifyError,
        ACTION_Abort,
        ACTION_None, // 13
    };
    static constexpr int NumStates = 5;  // the real ones
    static constexpr int NumEvents = 17; // EVENT_None included

    struct Transition {
        State state;
        Event event;
        Action action;
        State next;
    };
    // One entry per (real state, event other than EVENT_None): 80.
    static const Transition Transitions[];
    static const int NumTransitions;

    static const char* GetCStr(State state);
    static const char* GetCStr(Event event);
    static const char* GetCStr(Action action);
};

// The argument record of an event. Members an event does not use are zero. It travels in
// a bus message as plain bytes (EosParameterSize), so it holds no owning member: `object`
// carries one count of the directory item, released by whoever processes the event.
struct EosParameter {
    EdsUInt32 command = 0;
    EdsUInt32 command_param = 0;
    EdsBaseRef object = nullptr;
    EdsDirectoryItemInfo item = {};
    EdsPropertyID property_id = 0;
    EdsUInt32 property_size = 0;
    const void* property_data = nullptr;
    CameraPhoto* photo = nullptr;
};
// The size of the data field that carries it (a message's field 2).
constexpr unsigned EosParameterSize = sizeof(EosParameter);

template <typename Model> class StateModel;

template <> class StateModel<EosState> {
  public:
    StateModel();
    // Looks up (state, event): false with `action` = ACTION_None when the table has no
    // transition (logged), or when another event is still being processed (re-entry from
    // inside an action; logged). Otherwise the action to run, the next state pending.
    bool Process(const EosState::Event& event, EosState::Action& action);
    // Ends the processing begun by a successful Process: moves to the pending state when
    // the action succeeded (logged when the state changes), stays otherwise (logged).
    void Complete(bool succeeded);
    // The transition of a pair from the process-wide table (next STATE_Invalid for none).
    static const EosState::Transition& Lookup(EosState::State state, EosState::Event event);

    bool processing = false;
    EosState::State state = EosState::STATE_Disconnected;
    EosState::State next = EosState::STATE_Invalid;
    EosState::Event event = EosState::EVENT_None;
    EosState::Action action = EosState::ACTION_None;
};

} // namespace velk
