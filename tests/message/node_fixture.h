// Test helpers for node messaging: a fixture that initialises the hubs on the test's
// thread (the main hub) and releases them, the fields the tests use, an echo server
// and a client that collects what it receives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "log_capture.h"
#include "velk/core/thread.h"
#include "velk/core/timer.h"
#include "velk/message/msgbuilder.h"
#include "velk/message/msgclient.h"
#include "velk/message/msghub.h"
#include "velk/message/msgserver.h"

namespace velk::test_support {

inline msgfield_t FIELD_TestMsg = {0, FIELDTYPE_Message, "TestMsg"};
inline msgfield_t FIELD_TestInner = {0, FIELDTYPE_Message, "TestInner"};
inline msgfield_t FIELD_TestValue = {0, FIELDTYPE_Integer, "TestValue"};
inline msgfield_t FIELD_TestFlag = {0, FIELDTYPE_Boolean, "TestFlag"};
inline msgfield_t FIELD_TestRatio = {0, FIELDTYPE_Float, "TestRatio"};
inline msgfield_t FIELD_TestName = {0, FIELDTYPE_String, "TestName"};
inline msgfield_t FIELD_TestBlob = {0, FIELDTYPE_Data, "TestBlob"};

inline void register_test_fields() {
    for (msgfield_t* field : {&FIELD_TestMsg, &FIELD_TestInner, &FIELD_TestValue, &FIELD_TestFlag,
                              &FIELD_TestRatio, &FIELD_TestName, &FIELD_TestBlob})
        msgfield_register(*field);
}

// A request of kind TestMsg carrying the value (and the request type when not negative).
inline msg_t* build_request(msgbuilder_t& builder, int value, int request_type = -1) {
    msgbuilder_reset(builder);
    if (!msgbuilder_begin(builder, FIELD_TestMsg) ||
        !msgbuilder_add(builder, FIELD_TestValue, value))
        return nullptr;
    if (request_type >= 0 && !msgbuilder_add(builder, MSGFIELD_RequestType, request_type))
        return nullptr;
    return msgbuilder_end(builder);
}

// Answers every request with its value (when `answer`), counting what it sees; runs on
// the thread of its hub.
struct EchoServer {
    explicit EchoServer(const char* name = "TestEcho") {
        msgserver_initialise(server, msgnode_id_t{0, NODE_Server, name}, this, &Open, &Close,
                             &Destroy, &Receive, &Update);
    }
    ~EchoServer() { msgbuilder_release(server.builder); }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    static bool Open(void* user) {
        EchoServer* self = static_cast<EchoServer*>(user);
        ++self->opens;
        const uint64_t start = timer_now();
        while (self->open_while != nullptr && self->open_while->load() &&
               timer_now() - start < 20000000)
            thread_sleep(1, TIMER_Milliseconds);
        return self->open_result;
    }
    static void Close(void* user) { ++static_cast<EchoServer*>(user)->closes; }
    static void Destroy(void* user) { ++static_cast<EchoServer*>(user)->destroys; }
    static void Update(void* user) { ++static_cast<EchoServer*>(user)->updates; }
    static void Receive(void* user, const msg_t* msg) {
        EchoServer* self = static_cast<EchoServer*>(user);
        if (msg->type == MSGTYPE_Event) {
            ++self->events;
            return;
        }
        if (msg->type != MSGTYPE_Request)
            return;
        self->updates_at_arrival = self->updates.load();
        self->arrived = timer_now();
        ++self->requests;
        if (!self->answer)
            return;
        int value = 0;
        msg_get_int(msg, FIELD_TestValue, value);
        msg_t* response = build_request(self->server.builder, value);
        if (!msgserver_send_response(self->server, msg, response))
            ++self->failed_responses;
    }

    msgserver_t server;
    bool answer = true;
    bool open_result = true;
    // When set, opening takes until the flag is cleared (at most 20 s): a slow server.
    const std::atomic<bool>* open_while = nullptr;
    std::atomic<int> opens{0}, closes{0}, destroys{0}, updates{0};
    std::atomic<int> requests{0}, events{0}, failed_responses{0};
    std::atomic<int> updates_at_arrival{0};
    std::atomic<uint64_t> arrived{0};
};

// What a client received, on its own thread.
struct Received {
    int type;
    int ref_num;
    int src_id;
    int value;
};

struct Collector {
    static void Receive(void* user, const msg_t* msg) {
        int value = -1;
        msg_get_int(msg, FIELD_TestValue, value);
        static_cast<Collector*>(user)->received.push_back(
            Received{msg->type, msg->ref_num, msg->src_id, value});
    }
    std::vector<Received> received;
};

// Pumps the calling thread's hub until the condition holds, waking on arrival; false
// after the time-out.
inline bool pump_until(const std::function<bool()>& condition, uint64_t timeout_ms = 10000) {
    msghub_t* hub = distributor_get_hub();
    const uint64_t start = timer_now();
    while (!condition()) {
        if (timer_now() - start > timeout_ms * 1000)
            return false;
        distributor_pump(hub);
        if (!condition())
            distributor_wait(hub, 5000);
    }
    return true;
}

class NodeMessagingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(distributor_initialise());
        register_test_fields();
    }
    void TearDown() override { distributor_release(); }

    LogCapture log;
};

} // namespace velk::test_support
