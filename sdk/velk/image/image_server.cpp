// The image server: turns the requests of image clients into calls of its image manager
// and answers each one once.
#include "velk/image/image_server.h"

#include <mutex>
#include <new>

#include "velk/core/log.h"
#include "velk/image/image_manager.h"
#include "velk/message/msgserver.h"

namespace velk {

msgfield_t MSGFIELD_ImageServerMsg = {0, FIELDTYPE_Message, "ImageServerMsg"};
msgfield_t MSGFIELD_ImageClientMsg = {0, FIELDTYPE_Message, "ImageClientMsg"};
msgfield_t MSGFIELD_Width = {0, FIELDTYPE_Integer, "Width"};
msgfield_t MSGFIELD_Height = {0, FIELDTYPE_Integer, "Height"};

msgnode_id_t MSGNODE_ImageServer = {0, NODE_Server, "Image"};
msgnode_id_t MSGNODE_ImageClient = {0, NODE_Client, "Image"};

namespace {

// The server record: the message server first, so that the msgserver_t* handed out is
// the record's address too.
struct image_server_t {
    msgserver_t server;
    image_manager_t manager;
    bool open = false; // the manager is initialised
};

image_server_t* server_of(void* user) { return static_cast<image_server_t*>(user); }

// The answer of a request that succeeded; null when it cannot be built (the caller then
// sends the error answer).
msg_t* build_answer(msgserver_t& server, int request_type, const image_t* image) {
    msgbuilder_t& builder = server.builder;
    msgbuilder_reset(builder);
    if (!msgbuilder_begin(builder, MSGFIELD_ImageServerMsg) ||
        !msgbuilder_add(builder, MSGFIELD_RequestType, request_type) ||
        !msgbuilder_add(builder, MSGFIELD_Result, true))
        return nullptr;
    if (image != nullptr && !msgbuilder_add_pointer(builder, MSGFIELD_MemoryPtr, image))
        return nullptr;
    return msgbuilder_end(builder);
}

// The answer of a request without "RequestType", which the generic error answer cannot
// echo: an "ErrorMsg" with "Result" false alone, so that the client still sees its
// request answered.
msg_t* build_untyped_error(msgserver_t& server) {
    msgbuilder_t& builder = server.builder;
    msgbuilder_reset(builder);
    if (!msgbuilder_begin(builder, MSGFIELD_ErrorMsg) ||
        !msgbuilder_add(builder, MSGFIELD_Result, false))
        return nullptr;
    return msgbuilder_end(builder);
}

// A size item of a load: absent, negative or 0 means "no limit".
uint32_t requested_size(const msg_t* msg, const msgfield_t& field) {
    int value = 0;
    if (!msg_get_int(msg, field, value) || value < 0)
        return 0;
    return uint32_t(value);
}

// Does the work of one request; returns the answer, or null for the error answer. A
// load that succeeded also returns its image, whose reference the caller gives back when
// the answer cannot be sent.
msg_t* handle_request(image_server_t& self, const msg_t* msg, int request_type, image_t*& loaded) {
    msgserver_t& server = self.server;
    switch (request_type) {
    case IMAGEREQUEST_Load: {
        const char* filename = nullptr;
        if (!msg_get_string(msg, MSGFIELD_Filename, filename) || filename[0] == 0)
            return nullptr;
        image_request_t request;
        request.max_width = requested_size(msg, MSGFIELD_Width);
        request.max_height = requested_size(msg, MSGFIELD_Height);
        image_t* image = image_manager_load(self.manager, string_make(filename), request);
        if (image == nullptr)
            return nullptr;
        msg_t* answer = build_answer(server, request_type, image);
        if (answer == nullptr) // nobody learns of this reference: give it back
            image_manager_unload(self.manager, image);
        else
            loaded = image;
        return answer;
    }
    case IMAGEREQUEST_Unload: {
        void* pointer = nullptr;
        if (!msg_get_pointer(msg, MSGFIELD_MemoryPtr, pointer))
            return nullptr;
        // The address came in a message: only one the manager holds is followed.
        image_t* image = static_cast<image_t*>(pointer);
        if (image_manager_holds(self.manager, image))
            image_manager_unload(self.manager, image);
        else
            log_writef(LEVEL_Error, LOG_Image, "Unloaded image does not exist in cache: %p",
                       pointer);
        return build_answer(server, request_type, nullptr);
    }
    case IMAGEREQUEST_Register:
    case IMAGEREQUEST_Unregister: {
        void* pointer = nullptr;
        if (!msg_get_pointer(msg, MSGFIELD_FunctionPtr, pointer) || pointer == nullptr)
            return nullptr;
        image_codec_create_t create = reinterpret_cast<image_codec_create_t>(pointer);
        if (request_type == IMAGEREQUEST_Unregister)
            image_manager_unregister(self.manager, create);
        else if (!image_manager_register(self.manager, create))
            return nullptr;
        return build_answer(server, request_type, nullptr);
    }
    default: return nullptr;
    }
}

} // namespace

void image_messages_register() {
    static std::once_flag once;
    std::call_once(once, [] {
        msgfield_register(MSGFIELD_ImageServerMsg);
        msgfield_register(MSGFIELD_ImageClientMsg);
        msgfield_register(MSGFIELD_Width);
        msgfield_register(MSGFIELD_Height);
    });
}

msgserver_t* image_server_create() {
    image_messages_register();
    image_server_t* self = new (std::nothrow) image_server_t();
    if (self == nullptr) {
        log_writef(LEVEL_Error, LOG_Image, "Image server: out of memory");
        return nullptr;
    }
    if (!msgserver_initialise(self->server, MSGNODE_ImageServer, self, image_server_open,
                              image_server_close, image_server_destroy, image_server_receive,
                              nullptr)) {
        delete self;
        return nullptr;
    }
    return &self->server;
}

bool image_server_open(void* user) {
    image_server_t* self = server_of(user);
    log_register_module(LOG_Image);
    self->open = image_manager_initialise(self->manager);
    return self->open;
}

void image_server_close(void* user) {
    image_server_t* self = server_of(user);
    if (self->open)
        image_manager_release(self->manager);
    self->open = false;
}

void image_server_destroy(void* user) {
    image_server_t* self = server_of(user);
    msgserver_release(self->server);
    delete self;
}

void image_server_receive(void* user, const msg_t* msg) {
    if (msg == nullptr || msg->type != MSGTYPE_Request)
        return;
    image_server_t* self = server_of(user);
    int request_type = -1;
    if (!msg_get_int(msg, MSGFIELD_RequestType, request_type)) {
        log_writef(LEVEL_Error, LOG_Image, "Image request without a request type");
        msgserver_send_response(self->server, msg, build_untyped_error(self->server));
        return;
    }
    image_t* loaded = nullptr;
    msg_t* answer = self->open ? handle_request(*self, msg, request_type, loaded) : nullptr;
    // Without an answer this sends the generic error answer.
    if (!msgserver_send_response(self->server, msg, answer) && loaded != nullptr)
        image_manager_unload(self->manager, loaded);
}

image_manager_t& image_server_manager(msgserver_t* server) {
    return server_of(server->node.user)->manager;
}

} // namespace velk
