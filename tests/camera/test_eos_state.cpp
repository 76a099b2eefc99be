// The EOS device's state machine: the transition table cell by cell, and the StateModel's
// refusals (no transition, re-entry) and state changes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "log_capture.h"
#include "velk/camera/src/eos/eos_state.h"

using namespace velk;

namespace {

using S = EosState;

// One cell of the table: the action and the state that follows; Stays keeps the state.
struct cell_t {
    // The action the table expects for the pair, and the state after it; next holds either a state
    // or Stays.
    S::Action action;
    S::State next;
};
// STATE_Invalid marks a cell whose state does not change. The first test replaces it with the
// state under test before comparing, so a transition that really led to STATE_Invalid would fail
// there.
constexpr S::State Stays = S::STATE_Invalid;
constexpr S::State Disc = S::STATE_Disconnected, Ready = S::STATE_Ready,
                   Photo = S::STATE_PhotoPending, Bulb = S::STATE_BulbPending,
                   Focus = S::STATE_FocusPending;
// Cells shared by several rows: none, error, focus, property and transfer keep the state, while
// close and abort_ end in Disconnected.
constexpr cell_t none = {S::ACTION_None, Stays};
constexpr cell_t error = {S::ACTION_NotifyError, Stays};
constexpr cell_t focus = {S::ACTION_NotifyFocus, Stays};
constexpr cell_t property = {S::ACTION_NotifyProperty, Stays};
constexpr cell_t transfer = {S::ACTION_ProcessTransfer, Stays};
// close answers an asked disconnect and abort_ answers the device's own EVENT_Disconnected; the
// rows below use both only for the states other than Disconnected.
constexpr cell_t close = {S::ACTION_CloseSession, Disc};
constexpr cell_t abort_ = {S::ACTION_Abort, Disc};

// Written from the device's documented table: one row per event, the columns the states
// Disconnected, Ready, PhotoPending, BulbPending, FocusPending.
const struct {
    // A row's cells are indexed by the state's number (cells[s] in the first test), so the columns
    // must follow the State enumeration from 0, and NumStates must not exceed 5.
    S::Event event;
    cell_t cells[5];
} expected[] = {
    {S::EVENT_Connect, {{S::ACTION_OpenSession, Ready}, none, none, none, none}},
    {S::EVENT_Disconnect, {none, close, close, close, close}},
    {S::EVENT_TakePhoto, {error, {S::ACTION_SendCommand, Photo}, error, error, error}},
    {S::EVENT_AutoFocus, {error, {S::ACTION_SendCommand, Focus}, error, error, none}},
    {S::EVENT_FocusComplete, {focus, focus, focus, focus, {S::ACTION_NotifyFocus, Ready}}},
    {S::EVENT_BulbStart, {error, {S::ACTION_SendCommand, Bulb}, error, error, error}},
    {S::EVENT_BulbStop, {none, none, none, {S::ACTION_SendCommand, Photo}, none}},
    {S::EVENT_SendCommand, {error, {S::ACTION_SendCommand, Stays}, error, error, error}},
    {S::EVENT_SetProperty, {error, {S::ACTION_SetProperty, Stays}, error, error, error}},
    {S::EVENT_Download, {error, {S::ACTION_Download, Stays}, error, error, error}},
    {S::EVENT_DownloadLiveView,
     {none, {S::ACTION_DownloadLiveView, Stays}, none, none, {S::ACTION_DownloadLiveView, Stays}}},
    {S::EVENT_PhotoTaken,
     {none,
      {S::ACTION_NotifyPhoto, Stays},
      {S::ACTION_NotifyPhoto, Ready},
      none,
      {S::ACTION_NotifyPhoto, Stays}}},
    {S::EVENT_PhotoFailed, {none, none, {S::ACTION_NotifyFailure, Ready}, none, none}},
    {S::EVENT_PropertyChanged, {property, property, property, property, property}},
    {S::EVENT_TransferRequest,
     {transfer, transfer, {S::ACTION_ProcessTransfer, Ready}, transfer, transfer}},
    {S::EVENT_Disconnected, {none, abort_, abort_, abort_, abort_}},
};

} // namespace

// For each row and each state, the transition Lookup returns is compared with the cell.
// EVENT_TakePhoto in Ready, for instance, expects ACTION_SendCommand and PhotoPending, and in
// every other state ACTION_NotifyError with the state unchanged.
TEST(EosStateTable, EveryStateAndEventPairRunsTheDocumentedActionAndNextState) {
    // 16 rows by 5 states gives the 80 transitions the next test counts; a row dropped from
    // expected would otherwise go unchecked.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), 16u);
    for (const auto& row : expected) {
        for (int s = 0; s < S::NumStates; ++s) {
            const S::State state = S::State(s);
            SCOPED_TRACE(std::string(S::GetCStr(state)) + " x " + S::GetCStr(row.event));
            const cell_t& cell = row.cells[s];
            const S::Transition& t = StateModel<EosState>::Lookup(state, row.event);
            // Lookup must return the entry of the asked pair itself, not merely one with an equal
            // action and next.
            EXPECT_EQ(t.state, state);
            EXPECT_EQ(t.event, row.event);
            EXPECT_EQ(t.action, cell.action);
            // A Stays cell expects the state itself, so EVENT_SendCommand in Ready expects Ready.
            EXPECT_EQ(t.next, cell.next == Stays ? state : cell.next);
        }
    }
}

// Together with the first test this pins the table down: 80 entries, each state in range, none for
// EVENT_None and no pair twice, so they are exactly the 16 by 5 pairs checked there.
TEST(EosStateTable, ListsEachRealPairOnceAndNothingForEventNone) {
    ASSERT_EQ(S::NumTransitions, 80);
    std::set<std::pair<int, int>> pairs;
    for (int i = 0; i < S::NumTransitions; ++i) {
        const S::Transition& t = S::Transitions[i];
        EXPECT_GE(t.state, 0);
        EXPECT_LT(t.state, S::NumStates);
        EXPECT_NE(t.event, S::EVENT_None);
        EXPECT_TRUE(pairs.insert({t.state, t.event}).second)
            << S::GetCStr(t.state) << " x " << S::GetCStr(t.event) << " listed twice";
    }
    // EVENT_None has no entry in any state, so Lookup gives its not-found result, whose next is
    // STATE_Invalid.
    for (int s = 0; s < S::NumStates; ++s)
        EXPECT_EQ(StateModel<EosState>::Lookup(S::State(s), S::EVENT_None).next, S::STATE_Invalid);
}

// An event without a transition is refused: Process returns false and resets the out action to
// ACTION_None, processing stays clear, and a later Complete(true) finds nothing to apply.
TEST(EosStateModel, AnEventWithoutTransitionIsLoggedAndDroppedLeavingTheStateAlone) {
    test_support::LogCapture log;
    const struct {
        const char* name;
        S::Event event;
        // For events outside the enumeration only the text up to the state is pinned, since no
        // name for such a code is given.
        const char* logged;
    } cases[] = {
        {"EVENT_None", S::EVENT_None, "Failed to process event: (STATE_Ready): EVENT_None"},
        {"an event from outside the enumeration", S::Event(99),
         "Failed to process event: (STATE_Ready): "},
        {"a negative event", S::Event(-1), "Failed to process event: (STATE_Ready): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        StateModel<EosState> model;
        model.state = S::STATE_Ready;
        // Preset to an action the event could not give, so that its reset to ACTION_None shows.
        S::Action action = S::ACTION_OpenSession;
        EXPECT_FALSE(model.Process(c.event, action));
        EXPECT_EQ(action, S::ACTION_None);
        EXPECT_FALSE(model.processing);
        model.Complete(true);
        EXPECT_EQ(model.state, S::STATE_Ready);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
}

// From Process until Complete a transition is under way; a second Process in that time is refused
// and logged together with the transition it met.
TEST(EosStateModel, AnEventArrivingWhileAnActionRunsIsRefused) {
    test_support::LogCapture log;
    StateModel<EosState> model;
    S::Action action = S::ACTION_None;
    // A new model starts in Disconnected, as the expected log text shows, so EVENT_Connect gives
    // OpenSession towards Ready.
    ASSERT_TRUE(model.Process(S::EVENT_Connect, action));
    EXPECT_EQ(action, S::ACTION_OpenSession);
    S::Action inner = S::ACTION_Abort;
    EXPECT_FALSE(model.Process(S::EVENT_Disconnected, inner));
    EXPECT_EQ(inner, S::ACTION_None);
    EXPECT_TRUE(log.Contains("Failed to process reentrant event: EVENT_Disconnected. Current "
                             "transition: (STATE_Disconnected): EVENT_Connect = "
                             "ACTION_OpenSession -> (STATE_Ready)"))
        << log.Text();
    // The refused event took nothing from the transition under way.
    model.Complete(true);
    // Ready is the Connect transition's next, not the Disconnected that the refused event would
    // have led to.
    EXPECT_EQ(model.state, S::STATE_Ready);
    EXPECT_FALSE(model.processing);
}

// Complete(false) keeps the state, clears next to STATE_Invalid and logs a failure; Complete(true)
// moves to next and logs the change.
TEST(EosStateModel, ASucceededActionMovesOnAndAFailedOneStays) {
    test_support::LogCapture log;
    // Verbose General logging is switched on for the state-change lines checked below, and
    // switched off again at the end.
    log_enable(LEVEL_Verbose, LOG_General, true);
    StateModel<EosState> model;
    model.state = S::STATE_Ready;
    S::Action action = S::ACTION_None;
    ASSERT_TRUE(model.Process(S::EVENT_TakePhoto, action));
    model.Complete(false);
    EXPECT_EQ(model.state, S::STATE_Ready);
    EXPECT_EQ(model.next, S::STATE_Invalid);
    EXPECT_TRUE(log.Contains("Failed to change state: (STATE_Ready): EVENT_TakePhoto = "
                             "ACTION_SendCommand -> (STATE_PhotoPending)"))
        << log.Text();

    ASSERT_TRUE(model.Process(S::EVENT_TakePhoto, action));
    model.Complete(true);
    EXPECT_EQ(model.state, S::STATE_PhotoPending);
    EXPECT_TRUE(log.Contains("State change: (STATE_Ready): EVENT_TakePhoto = "
                             "ACTION_SendCommand -> (STATE_PhotoPending)"))
        << log.Text();
    log_enable(LEVEL_Verbose, LOG_General, false);
}
