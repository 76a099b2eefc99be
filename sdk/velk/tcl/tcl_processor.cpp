// The script host's processor and its request builder.
#include "velk/tcl/tcl_processor.h"

#include <cstring>
#include <tcl.h>

#include "velk/message/distributor.h"
#include "velk/message/location.h"
#include "velk/message/message_queue.h"

namespace velk {

namespace {

// An object field: the address of an object of this process.
bool read_object(const Message& message, int field, void*& out) {
    // The field must be a single element exactly one pointer wide; its bytes are copied out as an
    // address, and a null address also counts as a failure.
    const MessageField* found = nullptr;
    if (!message.FindField(field, found) || found->type != MessageField::Data ||
        found->elementSize != sizeof(void*) || found->count != 1)
        return false;
    memcpy(&out, found->Payload(), sizeof(void*));
    return out != nullptr;
}

// Releases the three string buffers the context owns, then the context itself; used once an
// execution has been answered or when the processor is destroyed.
void free_context(TclProcessor::Context* context) {
    stringbuffer_release(context->path);
    stringbuffer_release(context->argv);
    stringbuffer_release(context->params);
    delete context;
}

} // namespace

// Carries the object's address, not a copy of it, as one pointer-sized data element beside the
// operation word; any encoder failure gives an empty Message.
Message TclMessageBuilder::Object(const char* word, int field, void* object) {
    if (!m_encoder.Begin() || !m_encoder.AddField(TCL_FIELD_Word, word) ||
        !m_encoder.AddData(field, &object, sizeof(void*), 1))
        return Message();
    return m_encoder.End();
}

Message TclMessageBuilder::Execute(TclScript& script) {
    // The state is set before encoding and stays Queued whether or not the message can be built.
    script.SetState(TclScript::Queued);
    // Only the address travels: the processor reads and updates the script through it until the
    // execution is answered, so the script must stay alive that long.
    void* object = &script;
    if (!m_encoder.Begin() || !m_encoder.AddField(TCL_FIELD_Word, "Execute") ||
        !m_encoder.AddData(TCL_FIELD_Script, &object, sizeof(void*), 1) ||
        !m_encoder.AddField(TCL_FIELD_Path, script.GetPath()))
        return Message();
    return m_encoder.End();
}

Message TclMessageBuilder::Execute(TclScript& script, const string_t& argv,
                                   const string_t& params) {
    script.SetState(TclScript::Queued);
    void* object = &script;
    if (!m_encoder.Begin() || !m_encoder.AddField(TCL_FIELD_Word, "Execute") ||
        !m_encoder.AddData(TCL_FIELD_Script, &object, sizeof(void*), 1) ||
        !m_encoder.AddField(TCL_FIELD_Argv, argv.text) ||
        !m_encoder.AddField(TCL_FIELD_Params, params.text) ||
        !m_encoder.AddField(TCL_FIELD_Path, script.GetPath()))
        return Message();
    return m_encoder.End();
}

Message TclMessageBuilder::Register(TclCommand& command) {
    return Object("Register", TCL_FIELD_Command, &command);
}

Message TclMessageBuilder::Unregister(TclCommand& command) {
    return Object("Unregister", TCL_FIELD_Command, &command);
}

std::string tcl_parameter_line(const char* name, const char* value, bool valid) {
    std::string line;
    // Without a valid value the variable is removed only when it exists, because a bare unset of a
    // missing variable would raise a Tcl error. For name gain this gives: if { [info exists gain]
    // } { unset gain }
    if (!valid) {
        const char* words[] = {"info", "exists", name};
        char* exists = Tcl_Merge(3, words);
        const char* unset_words[] = {"unset", name};
        char* unset = Tcl_Merge(2, unset_words);
        line = std::string("if { [") + exists + "] } { " + unset + " }\n";
        // Tcl_Merge allocates with Tcl's allocator, so each result goes back through Tcl_Free.
        Tcl_Free(exists);
        Tcl_Free(unset);
        return line;
    }
    // Tcl_Merge quotes every word so that it stays one literal word whatever it holds.
    const char* words[] = {"set", name, value};
    char* merged = Tcl_Merge(3, words);
    // For name gain and value a b, the line is: set gain {a b}
    line = std::string(merged) + "\n";
    Tcl_Free(merged);
    return line;
}

TclProcessor::TclProcessor() : MessageProcessor(TCL_ProcessorLocation, true) {}

TclProcessor::~TclProcessor() {
    // Any contexts still here are freed without an answer; ProcessorRelease has normally emptied
    // the queue already.
    for (Context* context : m_queue)
        free_context(context);
    m_queue.clear();
}

bool TclProcessor::ProcessorInitialise() {
    // The module is registered first so that a failing Initialise can log under log_tcl.
    log_register_module(log_tcl);
    return m_interpreter.Initialise();
}

void TclProcessor::ProcessorRelease() {
    // Scripts still waiting for their turn will never run: their requests are answered
    // now, as failed, so that no sender waits for ever.
    while (!m_queue.empty()) {
        Context* context = m_queue.front();
        m_queue.pop_front();
        log_writef(LEVEL_Warning, log_tcl, "TCL script not run (the script host is stopping): %s",
                   context->path.view.text);
        context->script->SetState(TclScript::Finished);
        // The null text leaves the response without an exit status.
        Notify(context->header, false, "Execute", nullptr);
        free_context(context);
    }
    // The interpreter goes only after every queued request is answered, since those answers do not
    // need it.
    m_interpreter.Release();
    // The thread's own Tcl data (channels, notifier) goes with the thread.
    Tcl_FinalizeThread();
}

size_t TclProcessor::ProcessorStackSize() const { return TCL_StackSize; }

void TclProcessor::Stop(TclScript& script) {
    // The flag is cleared before the cancel, so that a script polling it sees the stop even
    // between evaluations.
    script.SetActive(false);
    m_interpreter.Cancel(&script);
    // A script waiting for the cameras sleeps until its queue is woken: wake it, so that
    // it sees the stop at once.
    const int queue = m_queueId.load();
    // Stays -1 until ProcessorUpdate has run once on the TCL thread; until then there is no queue
    // to wake.
    if (queue >= 0)
        Distributor::Wake(queue);
}

void TclProcessor::ProcessorUpdate() {
    // Noted on this thread, for Stop on others (before any script runs).
    if (m_queueId.load() < 0 && GetQueue() != nullptr)
        m_queueId = GetQueue()->GetId();
    // One script per call, so requests that arrive while scripts wait are received between them.
    if (m_queue.empty())
        return;
    Context* context = m_queue.front();
    m_queue.pop_front();
    bool ok = m_interpreter.Execute(
        *context->script, context->path.view.text,
        context->argv.view.length > 0 ? context->argv.view.text : nullptr,
        context->params.view.length > 0 ? context->params.view.text : nullptr);
    // The exit code is 0 to 255 or -1, so "exit 255" fits easily in 32 bytes; when the script did
    // not call exit, no text is sent.
    char text[32] = {0};
    int code = m_interpreter.GetExitCode();
    if (code >= 0)
        ::snprintf(text, sizeof(text), "exit %d", code);
    Notify(context->header, ok, "Execute", code >= 0 ? text : nullptr);
    free_context(context);
}

void TclProcessor::ReceiveRequest(const Message& request) {
    // Every request is answered exactly once: one that is malformed or unknown at once, as
    // failed; an execution when its script has ended, or when the host stops before it.
    const char* word = nullptr;
    if (!request.GetString(TCL_FIELD_Word, word)) {
        log_writef(LEVEL_Error, log_tcl, "TCL request without an operation");
        Notify(request.GetHeader(), false, nullptr, nullptr);
        return;
    }
    if (strcmp(word, "Execute") == 0) {
        void* object = nullptr;
        const char* path = nullptr;
        if (!read_object(request, TCL_FIELD_Script, object) ||
            !request.GetString(TCL_FIELD_Path, path)) {
            log_writef(LEVEL_Error, log_tcl, "TCL request Execute without a script and its path");
            Notify(request.GetHeader(), false, word, nullptr);
            return;
        }
        // The context owns copies of the path, argv and params in its own buffers, and the header
        // is kept so that the answer can be sent later, after the script ends or when the host
        // stops.
        Context* context = new Context();
        context->script = static_cast<TclScript*>(object);
        context->header = request.GetHeader();
        stringbuffer_initialise(context->path);
        stringbuffer_initialise(context->argv);
        stringbuffer_initialise(context->params);
        stringbuffer_set(context->path, string_make(path));
        const char* text = nullptr;
        if (request.GetString(TCL_FIELD_Argv, text))
            stringbuffer_set(context->argv, string_make(text));
        if (request.GetString(TCL_FIELD_Params, text))
            stringbuffer_set(context->params, string_make(text));
        // Not answered here: ProcessorUpdate or ProcessorRelease sends the one response for this
        // request.
        m_queue.push_back(context);
        return;
    }
    const bool registering = strcmp(word, "Register") == 0;
    if (!registering && strcmp(word, "Unregister") != 0) {
        log_writef(LEVEL_Error, log_tcl, "Unknown TCL request: %s", word);
        Notify(request.GetHeader(), false, word, nullptr);
        return;
    }
    void* object = nullptr;
    if (!read_object(request, TCL_FIELD_Command, object)) {
        log_writef(LEVEL_Error, log_tcl, "TCL request %s without a command", word);
        Notify(request.GetHeader(), false, word, nullptr);
        return;
    }
    // Registering and unregistering touch only the interpreter's command list, so they are done
    // and answered at once, even while executions wait in the queue.
    TclCommand* command = static_cast<TclCommand*>(object);
    bool ok = registering ? m_interpreter.Register(*command) : m_interpreter.Unregister(*command);
    Notify(request.GetHeader(), ok, word, nullptr);
}

void TclProcessor::Notify(const MessageHeader& request, bool success, const char* word,
                          const char* text) {
    // Nothing is sent when there is no encoder or when any field cannot be added.
    MessageEncoder* encoder = GetEncoder();
    if (encoder == nullptr || !encoder->Begin() ||
        (word != nullptr && !encoder->AddField(TCL_FIELD_Word, word)) ||
        !encoder->AddField(TCL_FIELD_Success, success) ||
        (text != nullptr && !encoder->AddField(TCL_FIELD_Text, text)))
        return;
    Message response = encoder->End();
    SendResponse(response, request);
}

} // namespace velk
