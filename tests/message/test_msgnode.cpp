// Node messaging between threads: registration of fields and addresses, requests and
// their single answers, broadcasts, failures, hubs, and many clients at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "message/node_fixture.h"
#include "velk/message/msgthread.h"

using namespace velk;
using namespace velk::test_support;

namespace {

using MsgRegistry = NodeMessagingTest;
using MsgHub = NodeMessagingTest;
using MsgNode = NodeMessagingTest;

// A message thread hosting the servers, started in the constructor.
struct ServerThread {
    // Servers are added before the start, so the start opens them: a test can check opens right
    // after construction. The start's result is kept in started rather than acted on, so each test
    // asserts on it and the destructor still runs when the start failed.
    ServerThread(const char* name, std::vector<EchoServer*> servers) {
        msgthread_initialise(thread, string_make(name));
        for (EchoServer* server : servers)
            msgthread_add_server(thread, &server->server);
        started = msgthread_start(thread);
    }
    // Stop comes before release, with no stop callbacks. Members are destroyed in reverse order,
    // so a test that declares its EchoServer before its ServerThread has the thread stopped before
    // the server object goes away.
    ~ServerThread() {
        msgthread_stop(thread, nullptr, nullptr);
        msgthread_release(thread);
    }
    msgthread_t thread;
    bool started = false;
};

// Both helpers leave the numeric id at 0 for registration to fill in. The registry test below
// shows the kinds differ: servers of one name share an id, while each client registration gets a
// new one.
msgnode_id_t client_id(const char* name) { return msgnode_id_t{0, NODE_Client, name}; }
msgnode_id_t server_id(const char* name) { return msgnode_id_t{0, NODE_Server, name}; }

} // namespace

// Field ids are decided by name alone: a and b share an id, and c gets another. Lookups of ids
// that were never given out return an entry whose id is 0 rather than failing.
TEST_F(MsgRegistry, NamesDecideWhoSharesAnId) {
    msgfield_t a = {0, FIELDTYPE_Integer, "RegistryTwin"};
    msgfield_t b = {0, FIELDTYPE_Integer, "RegistryTwin"};
    msgfield_t c = {0, FIELDTYPE_Integer, "RegistryOther"};
    ASSERT_TRUE(msgfield_register(a));
    ASSERT_TRUE(msgfield_register(b));
    ASSERT_TRUE(msgfield_register(c));
    EXPECT_GT(a.id, 0);
    EXPECT_EQ(a.id, b.id);
    EXPECT_NE(a.id, c.id);
    EXPECT_STREQ(msgfield_find(a.id).name, "RegistryTwin");
    EXPECT_EQ(msgfield_find(5000).id, 0);
    EXPECT_EQ(msgfield_find(-1).id, 0);

    // Both arrays use the same name. The server pair collapses to one id, while each client
    // registration gets a fresh id that also differs from the server's.
    msgnode_id_t servers[2] = {server_id("RegistryServer"), server_id("RegistryServer")};
    msgnode_id_t clients[2] = {client_id("RegistryServer"), client_id("RegistryServer")};
    for (msgnode_id_t& id : servers)
        ASSERT_TRUE(msgnode_id_register(id));
    for (msgnode_id_t& id : clients)
        ASSERT_TRUE(msgnode_id_register(id));
    EXPECT_EQ(servers[0].id, servers[1].id);
    EXPECT_NE(clients[0].id, clients[1].id);
    EXPECT_NE(clients[0].id, servers[0].id); // a client never takes a server's address
    EXPECT_STREQ(msgnode_id_find(servers[0].id).name, "RegistryServer");
    EXPECT_EQ(msgnode_id_find(servers[0].id).kind, NODE_Server);
    // The log line gives the new id, the name and the kind in capitals, so the second client's
    // registration is the one checked.
    EXPECT_TRUE(log.Contains("Registered new node id: " + std::to_string(clients[1].id) +
                             " - RegistryServer CLIENT"));
}

namespace {

// Fills both process-wide tables and checks what a registration that finds no room
// leaves behind. True when all is sound.
bool fill_registries_and_check() {
    // The sender joins the calling thread's hub (nullptr hub) before the tables fill. It is the
    // node a failed broadcast would reach at the end.
    msgnode_t sender;
    bool ok = msgnode_initialise(sender, client_id("Sender"), nullptr, nullptr);
    // Each check has the form ok = call && ok, so the call is always made and a failed earlier
    // check does not skip later steps.
    ok = distributor_add_node(nullptr, &sender) && ok;
    msgnode_id_t id = client_id("Filler");
    int attempts = 0;
    // Each pass registers a fresh client id until registration fails. The bound of 2 *
    // MSGNODE_MaxIds stops a table that never fills; in that case id ends as a fresh id with value
    // 0, not MSGNODE_InvalidId, and the check below fails.
    while (msgnode_id_register(id) && ++attempts < 2 * MSGNODE_MaxIds)
        id = client_id("Filler");
    // The last one failed: it must not have become 0, the address of every node.
    ok = id.id == MSGNODE_InvalidId && ok;
    // A client with such an address can neither send nor be sent to.
    msgclient_t client;
    // With the id table full, initialising a client fails and its node keeps MSGNODE_InvalidId.
    // That is checked next.
    ok =
        !msgclient_initialise(client, client_id("Late"), server_id("Late"), nullptr, nullptr) && ok;
    ok = client.node.id.id == MSGNODE_InvalidId && ok;
    msgbuilder_t builder;
    msgbuilder_initialise(builder);
    // A send from that client returns -1, the value the other tests also get for a failed send,
    // and leaves nothing pending.
    ok = msgclient_send(client, build_request(builder, 1)) == -1 && ok;
    ok = !msgclient_pending(client) && ok;
    // Sent to every node instead, the event would reach the sender itself.
    ok = !msgnode_send_event(sender, client.node.id, build_request(builder, 2)) && ok;
    // The field table the same way: a field that finds no room keeps id 0, which no
    // builder accepts.
    msgfield_t field;
    // The reserve keeps push_back from reallocating. A reallocation would move the strings and
    // leave the c_str pointers already stored in fields dangling.
    std::vector<std::string> names;
    names.reserve(MSGFIELD_MaxFields);
    std::vector<msgfield_t> fields(MSGFIELD_MaxFields);
    int k = 0;
    // Registration runs until one fails, and k then holds the index of the failing field. Fields
    // registered earlier in this process also take room, so the table fills before k reaches
    // MSGFIELD_MaxFields.
    for (; k < MSGFIELD_MaxFields; ++k) {
        names.push_back("FillerField" + std::to_string(k));
        fields[k] = msgfield_t{0, FIELDTYPE_Integer, names.back().c_str()};
        if (!msgfield_register(fields[k]))
            break;
    }
    // If every field registered, index 0 is checked instead. Its id is nonzero, so a field table
    // that never filled counts as a failure.
    field = fields[k < MSGFIELD_MaxFields ? k : 0];
    ok = field.id == 0 && ok;
    // Beginning with a registered field succeeds. The refusal on the next line therefore comes
    // from the field whose id is 0.
    ok = msgbuilder_begin(builder, FIELD_TestMsg) && ok;
    ok = !msgbuilder_add(builder, field, 3) && ok;
    return ok;
}

} // namespace

// Filling the process-wide tables is done in a child process, so the other tests keep
// room in them.
TEST_F(MsgRegistry, AFailedRegistrationIsNeverEveryNode) {
    // EXPECT_EXIT runs the check in a separate process, so only that process's tables fill. The
    // exit code carries the result, and the empty pattern accepts any output.
    EXPECT_EXIT(exit(fill_registries_and_check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// The main hub takes index 0. The loop attaches MSGHUB_MaxHubs - 1 more hubs with indices 1 up to
// MSGHUB_MaxHubs - 1, and one more attach must fail.
TEST_F(MsgHub, TheSeventeenthHubCannotBeAttached) {
    // The main hub is the first.
    ASSERT_NE(distributor_get_main_hub(), nullptr);
    EXPECT_EQ(distributor_get_hub(), distributor_get_main_hub());
    std::vector<msghub_t*> hubs;
    for (int k = 1; k < MSGHUB_MaxHubs; ++k) {
        // Every hub is attached from this test thread under the same name. The attaches do not
        // fail on a repeated name.
        msghub_t* hub = distributor_attach_hub(string_make("EXTRA"));
        ASSERT_NE(hub, nullptr);
        EXPECT_EQ(hub->index, k);
        hubs.push_back(hub);
    }
    EXPECT_EQ(distributor_attach_hub(string_make("SEVENTEENTH")), nullptr);
    EXPECT_TRUE(log.Contains("Failed to attach message hub: SEVENTEENTH"));
    // A hub of the same thread attached later does not replace the first as its hub.
    EXPECT_EQ(distributor_get_hub(), distributor_get_main_hub());
}

TEST_F(MsgHub, FailedSendsAreLoggedAndLeaveNothingPending) {
    // The EchoServer's id is registered but never opened, so no hub holds a node with that
    // address. The client's initialisation still succeeds, and only the send fails.
    EchoServer nowhere("NowhereServer"); // registered, never opened
    msgclient_t client;
    ASSERT_TRUE(msgclient_initialise(client, client_id("Lonely"), nowhere.server.node.id, nullptr,
                                     nullptr));
    msgbuilder_t& builder = client.builder;
    EXPECT_EQ(msgclient_send(client, build_request(builder, 1)), -1);
    EXPECT_FALSE(msgclient_pending(client));
    EXPECT_EQ(client.node.pending, 0);
    EXPECT_TRUE(
        log.Contains("Message destination invalid: " + std::to_string(nowhere.server.node.id.id) +
                     " - NowhereServer SERVER"));
    // The failed send is logged twice: first the invalid destination with its id, name and kind,
    // then the message dump.
    EXPECT_TRUE(log.Contains("Failed to send message:\nnum_bytes: "));
    // The reference number was used; the next request has the next one.
    EXPECT_EQ(client.node.next_ref_num, 1);
    // A thread without a hub cannot send.
    std::thread stranger([&] {
        msgbuilder_t own;
        msgbuilder_initialise(own);
        // A nullptr hub means the calling thread's hub. Here there is none, so the send returns
        // false and distributor_get_hub reports nullptr.
        EXPECT_FALSE(distributor_send(nullptr, build_request(own, 2)));
        EXPECT_EQ(distributor_get_hub(), nullptr);
        // Nor through another thread's hub: each pipe has a single writer.
        msghub_t* main = distributor_get_main_hub();
        // The main hub belongs to the test thread. A send through it from here is refused, and so
        // is adding a node to it, which leaves intruder.hub unset.
        EXPECT_FALSE(distributor_send(main, build_request(own, 3)));
        msgnode_t intruder;
        msgnode_initialise(intruder, client_id("Intruder"), nullptr, nullptr);
        EXPECT_FALSE(distributor_add_node(main, &intruder));
        EXPECT_EQ(intruder.hub, nullptr);
        msgbuilder_release(own);
        // Nor can it open a server: one that joins no hub could never be reached.
        EchoServer homeless("TestHomeless");
        // Opening with a nullptr hub fails before the server's open callback runs, as opens stays
        // at 0.
        EXPECT_FALSE(msgserver_open(homeless.server, nullptr));
        EXPECT_EQ(homeless.opens.load(), 0);
    });
    stranger.join();
    // The log is checked only after the join, so all three of the stranger's messages are in it.
    EXPECT_TRUE(log.Contains("Cannot send: the calling thread has no message hub"));
    EXPECT_TRUE(log.Contains("Server failed to open: TestHomeless"));
    EXPECT_TRUE(log.Contains("Cannot send from hub MAIN: another thread owns it"));
    msgclient_release(client);
}

// Both nodes sit in the test thread's hub. The collector fills during the send call itself, with
// no pump.
TEST_F(MsgHub, OwnHubDeliveryHappensInsideTheSendInNodeOrder) {
    // A server in the main hub: the request is answered before the send returns.
    EchoServer echo("LocalEcho");
    ASSERT_TRUE(msgserver_open(echo.server, nullptr));
    Collector collector;
    msgclient_t client;
    ASSERT_TRUE(msgclient_initialise(client, client_id("LocalClient"), echo.server.node.id,
                                     &collector, &Collector::Receive));
    // A new client's first request gets reference number 0, and the response carries the same
    // number back.
    const int ref = msgclient_send(client, build_request(client.builder, 11));
    ASSERT_EQ(ref, 0);
    ASSERT_EQ(collector.received.size(), 1u);
    EXPECT_EQ(collector.received[0].type, MSGTYPE_Response);
    EXPECT_EQ(collector.received[0].ref_num, ref);
    EXPECT_EQ(collector.received[0].value, 11);
    EXPECT_FALSE(msgclient_pending(client));
    // A broadcast event reaches every node of the hub, the sender included, in order.
    collector.received.clear();
    // A destination with id 0 and an empty name is the broadcast address. The echo server counts
    // one event, and the client's own collector receives it too.
    ASSERT_TRUE(msgnode_send_event(client.node, msgnode_id_t{0, NODE_Client, ""},
                                   build_request(client.builder, 12)));
    EXPECT_EQ(echo.events.load(), 1);
    ASSERT_EQ(collector.received.size(), 1u);
    EXPECT_EQ(collector.received[0].type, MSGTYPE_Event);
    EXPECT_EQ(collector.received[0].value, 12);
    // At the verbose level every send is printed, and its outcome.
    log_enable(LEVEL_Verbose, LOG_Message, true);
    log.Clear();
    const bool sent = msgclient_send(client, build_request(client.builder, 14)) >= 0;
    log_enable(LEVEL_Verbose, LOG_Message, false);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(log.Contains("Sending message:\nnum_bytes: "));
    // The dump prints each field by index, field name and value. For request value 14 this reads
    // field 0: TestValue = 14.
    EXPECT_TRUE(log.Contains("field 0: TestValue = 14\n"));
    // One send reached one destination, the echo server.
    EXPECT_TRUE(log.Contains("Message send complete: 1 sent"));
    msgclient_release(client);
    msgserver_close(echo.server);
    // Closed, the server is no destination any more.
    msgclient_t late;
    // Initialising a client against the closed server still succeeds. Reachability is checked only
    // when sending, which returns -1.
    ASSERT_TRUE(
        msgclient_initialise(late, client_id("LateClient"), echo.server.node.id, nullptr, nullptr));
    EXPECT_EQ(msgclient_send(late, build_request(late.builder, 13)), -1);
    msgclient_release(late);
}

// Both servers share one id because they share a name, so a single request reaches both, and each
// request counter rises. Closing first must leave second reachable, and the next reference number,
// 1, is used. Once both are closed the send fails.
TEST_F(MsgHub, ClosingOneOfTwoServersOfANameInAHubKeepsTheOtherReachable) {
    EchoServer first("TestPair");
    EchoServer second("TestPair");
    ASSERT_TRUE(msgserver_open(first.server, nullptr));
    ASSERT_TRUE(msgserver_open(second.server, nullptr));
    msgclient_t client;
    ASSERT_TRUE(msgclient_initialise(client, client_id("PairClient"), first.server.node.id, nullptr,
                                     nullptr));
    ASSERT_EQ(msgclient_send(client, build_request(client.builder, 1)), 0);
    EXPECT_EQ(first.requests.load(), 1);
    EXPECT_EQ(second.requests.load(), 1);
    msgserver_close(first.server);
    ASSERT_EQ(msgclient_send(client, build_request(client.builder, 2)), 1);
    EXPECT_EQ(first.requests.load(), 1);
    EXPECT_EQ(second.requests.load(), 2);
    msgserver_close(second.server);
    EXPECT_EQ(msgclient_send(client, build_request(client.builder, 3)), -1);
    msgclient_release(client);
}

TEST_F(MsgNode, ARequestToAServerOnAnotherThreadIsAnsweredOnce) {
    EchoServer echo;
    ServerThread thread("ECHO", {&echo});
    ASSERT_TRUE(thread.started);
    EXPECT_EQ(echo.opens.load(), 1);
    Collector collector;
    msgclient_t client;
    ASSERT_TRUE(msgclient_initialise(client, client_id("EchoClient"), server_id("TestEcho"),
                                     &collector, &Collector::Receive));
    std::vector<int> refs;
    for (int value : {100, 200, 300}) {
        const int ref = msgclient_send(client, build_request(client.builder, value));
        ASSERT_GE(ref, 0);
        refs.push_back(ref);
    }
    // The answers come back through the test thread's hub. They are delivered only when that hub
    // is pumped, so the requests are still pending right after the sends.
    EXPECT_TRUE(msgclient_pending(client));
    ASSERT_TRUE(pump_until([&] { return collector.received.size() >= 3; }));
    // Give a duplicate answer the time to arrive before counting.
    thread_sleep(50, TIMER_Milliseconds);
    distributor_pump(nullptr);
    ASSERT_EQ(collector.received.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(collector.received[i].type, MSGTYPE_Response);
        EXPECT_EQ(collector.received[i].ref_num, refs[i]); // in sending order
        // Responses arrive in sending order and echo the request value: index 0 carries 100, and
        // index 2 carries 300.
        EXPECT_EQ(collector.received[i].value, int(100 * (i + 1)));
        EXPECT_EQ(collector.received[i].src_id, echo.server.node.id.id);
    }
    EXPECT_FALSE(msgclient_pending(client));
    EXPECT_EQ(echo.requests.load(), 3);
    EXPECT_EQ(echo.failed_responses.load(), 0);
    msgclient_release(client);
}

TEST_F(MsgNode, AResponseLowersPendingWithoutAReceiveCallback) {
    EchoServer echo;
    ServerThread thread("ECHO", {&echo});
    ASSERT_TRUE(thread.started);
    msgclient_t client;
    ASSERT_TRUE(
        msgclient_initialise(client, client_id("Quiet"), server_id("TestEcho"), nullptr, nullptr));
    ASSERT_GE(msgclient_send(client, build_request(client.builder, 1)), 0);
    ASSERT_TRUE(pump_until([&] { return !msgclient_pending(client); }));
    // A stray second response does not drive the count below zero.
    msg_t stray = {};
    stray.num_bytes = sizeof(msg_t);
    stray.type = MSGTYPE_Response;
    msgnode_receive(client.node, &stray);
    EXPECT_EQ(client.node.pending, 0);
    msgclient_release(client);
}

TEST_F(MsgNode, AServerWithoutAnAnswerSendsTheGenericFailure) {
    // The server's receive callback answers each message with no reply payload (nullptr). It
    // records whether msgserver_send_response succeeded, one entry per message.
    struct Silent {
        static void Receive(void* user, const msg_t* msg) {
            Silent* self = static_cast<Silent*>(user);
            self->answered.push_back(msgserver_send_response(self->server, msg, nullptr));
        }
        msgserver_t server;
        std::vector<bool> answered;
    } silent;
    ASSERT_TRUE(msgserver_initialise(silent.server, server_id("Silent"), &silent, nullptr, nullptr,
                                     nullptr, &Silent::Receive, nullptr));
    ASSERT_TRUE(msgserver_open(silent.server, nullptr));
    struct Answers {
        static void Receive(void* user, const msg_t* msg) {
            // The callback copies num_bytes bytes of each message, so the answer can be examined
            // after the callback has returned.
            static_cast<Answers*>(user)->messages.emplace_back(reinterpret_cast<const char*>(msg),
                                                               reinterpret_cast<const char*>(msg) +
                                                                   msg->num_bytes);
        }
        std::vector<std::vector<char>> messages;
    } answers;
    msgclient_t client;
    ASSERT_TRUE(msgclient_initialise(client, client_id("Asker"), silent.server.node.id, &answers,
                                     &Answers::Receive));
    ASSERT_EQ(msgclient_send(client, build_request(client.builder, 7, 2)), 0);
    ASSERT_EQ(answers.messages.size(), 1u);
    const msg_t* answer = reinterpret_cast<const msg_t*>(answers.messages[0].data());
    // With no reply payload, the server answers with an error response. It carries the request's
    // reference number 0, the request type, and a Result of false.
    EXPECT_EQ(answer->field, MSGFIELD_ErrorMsg.id);
    EXPECT_EQ(answer->type, MSGTYPE_Response);
    EXPECT_EQ(answer->ref_num, 0);
    int request_type = 0;
    bool result = true;
    EXPECT_TRUE(msg_get_int(answer, MSGFIELD_RequestType, request_type));
    EXPECT_EQ(request_type, 2);
    EXPECT_TRUE(msg_get_bool(answer, MSGFIELD_Result, result));
    EXPECT_FALSE(result);
    EXPECT_FALSE(msgclient_pending(client));

    // Without a request type the request cannot be answered: logged, false, still pending.
    ASSERT_EQ(msgclient_send(client, build_request(client.builder, 8)), 1);
    EXPECT_EQ(answers.messages.size(), 1u);
    EXPECT_TRUE(log.Contains("Failed to handle request msg:\n"));
    EXPECT_TRUE(msgclient_pending(client));
    // An event needs no answer.
    ASSERT_TRUE(
        msgnode_send_event(client.node, silent.server.node.id, build_request(client.builder, 9)));
    // For the event, send_response reports success although no answer is sent. The three sends
    // give true, false, true.
    EXPECT_EQ(silent.answered, (std::vector<bool>{true, false, true}));
    client.node.pending = 0; // the unanswerable request: no five-second wait on release
    msgclient_release(client);
    msgserver_close(silent.server);
}

// The two servers register one id because they share a name, yet they live in different hubs on
// two threads. One request is answered twice, once from each hub.
TEST_F(MsgNode, AServerAddressReachesEveryHubWithAServerOfThatName) {
    EchoServer first("TestTwin");
    EchoServer second("TestTwin");
    ASSERT_EQ(first.server.node.id.id, second.server.node.id.id);
    ServerThread one("TWIN1", {&first});
    ServerThread two("TWIN2", {&second});
    ASSERT_TRUE(one.started && two.started);
    Collector collector;
    msgclient_t client;
    ASSERT_TRUE(msgclient_initialise(client, client_id("TwinClient"), server_id("TestTwin"),
                                     &collector, &Collector::Receive));
    ASSERT_EQ(msgclient_send(client, build_request(client.builder, 5)), 0);
    ASSERT_TRUE(pump_until([&] { return collector.received.size() >= 2; }));
    EXPECT_EQ(first.requests.load(), 1);
    EXPECT_EQ(second.requests.load(), 1);
    // A broadcast event reaches both servers and the sender.
    ASSERT_TRUE(msgnode_send_event(client.node, msgnode_id_t{0, NODE_Client, ""},
                                   build_request(client.builder, 6)));
    ASSERT_TRUE(pump_until([&] { return first.events.load() == 1 && second.events.load() == 1; }));
    // The sender is also reached by its own broadcast, so the event is the last entry the
    // collector holds.
    EXPECT_EQ(collector.received.back().type, MSGTYPE_Event);
    msgclient_release(client);
}

TEST_F(MsgNode, AFailedServerOpenStaysAttachedAndReceives) {
    EchoServer failing("TestFailing");
    // Opening fails, but the thread still starts and logs the failure. The server stays attached
    // and answers the request below.
    failing.open_result = false;
    ServerThread thread("FAILING", {&failing});
    EXPECT_TRUE(thread.started);
    EXPECT_TRUE(log.Contains("Server failed to open: TestFailing"));
    msgclient_t client;
    ASSERT_TRUE(msgclient_initialise(client, client_id("Hopeful"), server_id("TestFailing"),
                                     nullptr, nullptr));
    ASSERT_EQ(msgclient_send(client, build_request(client.builder, 1)), 0);
    ASSERT_TRUE(pump_until([&] { return !msgclient_pending(client); }));
    EXPECT_EQ(failing.requests.load(), 1);
    msgclient_release(client);
}

// Four threads each attach their own hub under one name and make a client of one name. Clients
// still get distinct ids, so each answer must return to its own sender. Problems are counted in
// failures and checked after the join.
TEST_F(MsgNode, ConcurrentClientsOnSeveralThreadsEachGetTheirOwnAnswers) {
    EchoServer echo;
    ServerThread thread("ECHO", {&echo});
    ASSERT_TRUE(thread.started);
    constexpr int Threads = 4;
    constexpr int Requests = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < Threads; ++t) {
        clients.emplace_back([&, t] {
            msghub_t* hub = distributor_attach_hub(string_make("CLIENTS"));
            if (hub == nullptr) {
                ++failures;
                return;
            }
            Collector collector;
            msgclient_t client;
            if (!msgclient_initialise(client, client_id("Concurrent"), server_id("TestEcho"),
                                      &collector, &Collector::Receive))
                ++failures;
            for (int i = 0; i < Requests; ++i) {
                // Reference numbers start at 0 for each client and rise by one per send, so the
                // i-th send must return i.
                if (msgclient_send(client, build_request(client.builder, t * 100000 + i)) != i)
                    ++failures;
                // The thread pumps its hub on every sixteenth send (i = 0, 16, 32 ...), taking
                // answers while it is still sending.
                if (i % 16 == 0)
                    distributor_pump(hub);
            }
            if (!pump_until([&] { return collector.received.size() >= size_t(Requests); }, 20000))
                ++failures;
            for (size_t i = 0; i < collector.received.size(); ++i) {
                const Received& r = collector.received[i];
                // Values of t * 100000 + i keep each thread's values apart: thread 2's request 5
                // carries 200005. An answer delivered to the wrong client, or out of order, fails
                // the match.
                if (r.ref_num != int(i) || r.value != t * 100000 + int(i) ||
                    r.type != MSGTYPE_Response)
                    ++failures;
            }
            if (msgclient_pending(client))
                ++failures;
            msgclient_release(client);
            distributor_detach_hub(hub);
        });
    }
    for (std::thread& c : clients)
        c.join();
    EXPECT_EQ(failures.load(), 0);
    // Every request from every thread reaches the one server: 4 * 300 = 1200.
    EXPECT_EQ(echo.requests.load(), Threads * Requests);
    EXPECT_EQ(echo.failed_responses.load(), 0);
}

// A thread keeps adding and removing nodes in its hub, so the id list that senders read
// grows, shrinks and is reallocated under them; every send to the node that stays must
// still find it.
TEST_F(MsgHub, SendersNeverMissAStableNodeWhileTheIdListChanges) {
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    std::atomic<int> received{0};
    std::atomic<int> stable_id{0};
    std::atomic<int> expected{0};
    constexpr int Sends = 3000;
    std::thread churn([&] {
        msghub_t* hub = distributor_attach_hub(string_make("CHURN"));
        ASSERT_NE(hub, nullptr);
        msgnode_t stable;
        // The receive callback increments the atomic passed as its user pointer, so received
        // counts every delivery to the stable node.
        msgnode_initialise(stable, client_id("Stable"), &received, [](void* user, const msg_t*) {
            ++*static_cast<std::atomic<int>*>(user);
        });
        ASSERT_TRUE(distributor_add_node(hub, &stable));
        std::vector<msgnode_t> others(40);
        for (msgnode_t& node : others)
            msgnode_initialise(node, client_id("Churning"), nullptr, nullptr);
        // stable_id is stored before ready. The main thread reads it only after seeing ready, so
        // it gets the final id.
        stable_id = stable.id.id;
        ready = true;
        uint64_t done_at = 0;
        // expected is stored before done, so once this thread sees done it compares against the
        // final count. The loop ends when every send that succeeded has been received.
        while (!done.load() || received.load() < expected.load()) {
            if (done.load() && done_at == 0)
                done_at = timer_now();
            // The deadline is 20 s after done is seen (timer values are in microseconds). On a
            // break, the main thread's check of received reports the shortfall.
            if (done_at != 0 && timer_now() - done_at > 20000000)
                break; // reported by the main thread's count
            // Adding and removing the same 40 nodes on each pass makes the hub's id list grow and
            // shrink while the sender reads it.
            for (msgnode_t& node : others)
                distributor_add_node(hub, &node);
            distributor_pump(hub);
            for (msgnode_t& node : others)
                distributor_remove_node(&node);
            distributor_pump(hub);
            if (done.load())
                distributor_wait(hub, 1000);
        }
        distributor_remove_node(&stable);
        distributor_detach_hub(hub);
    });
    while (!ready.load())
        thread_yield();
    msgnode_t sender;
    msgnode_initialise(sender, client_id("ChurnSender"), nullptr, nullptr);
    ASSERT_TRUE(distributor_add_node(nullptr, &sender));
    msgbuilder_t builder;
    msgbuilder_initialise(builder);
    // Looking up the stable node's number gives its full id, with kind and name, for use as the
    // destination.
    const msgnode_id_t destination = msgnode_id_find(stable_id.load());
    int failed = 0;
    for (int i = 0; i < Sends; ++i)
        if (!msgnode_send_event(sender, destination, build_request(builder, i)))
            ++failed;
    // expected drops by the number of failed sends, so a failure cannot leave the churn thread
    // waiting for deliveries that will never come.
    expected = Sends - failed;
    done = true;
    churn.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(received.load(), Sends);
    msgbuilder_release(builder);
    distributor_remove_node(&sender);
}

TEST_F(MsgNode, ReleaseWithAnUnansweredRequestGivesUpAfterItsBound) {
    EchoServer mute("TestMute");
    // The mute server receives the request but never answers, so the client is still waiting when
    // it is released.
    mute.answer = false;
    ServerThread thread("MUTE", {&mute});
    ASSERT_TRUE(thread.started);
    msgclient_t client;
    ASSERT_TRUE(msgclient_initialise(client, client_id("Waiting"), server_id("TestMute"), nullptr,
                                     nullptr));
    ASSERT_EQ(msgclient_send(client, build_request(client.builder, 1)), 0);
    const uint64_t start = timer_now();
    msgclient_release(client);
    const uint64_t waited = timer_now() - start;
    // The release waits about MSGCLIENT_ReleaseWaitMicroseconds for the answer, allowing 0.1 s
    // early and 5 s late. It then logs the forced termination and still detaches the node from its
    // hub.
    EXPECT_GE(waited, MSGCLIENT_ReleaseWaitMicroseconds - 100000);
    EXPECT_LT(waited, MSGCLIENT_ReleaseWaitMicroseconds + 5000000);
    EXPECT_TRUE(log.Contains("Forcing client termination: Waiting"));
    EXPECT_EQ(client.node.hub, nullptr);
    EXPECT_EQ(mute.requests.load(), 1);
}
