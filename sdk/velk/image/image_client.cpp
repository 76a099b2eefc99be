// The image client: builds the requests of the image protocol and turns the answers into
// the loaded and unloaded callbacks.
#include "velk/image/image_client.h"

#include <cstdint>

#include "velk/image/image_server.h"
#include "velk/message/msgbuilder.h"

namespace velk {
namespace {

// The hub's receive callback, with the client as its user pointer. It ignores anything but a
// response carrying both a request type and a result, and passes on the message's reference number
// so the caller can match it with the value its send returned.
void image_client_receive(void* user, const msg_t* msg) {
    image_client_t* client = static_cast<image_client_t*>(user);
    if (msg == nullptr || msg->type != MSGTYPE_Response)
        return;
    int request_type = -1;
    bool result = false;
    if (!msg_get_int(msg, MSGFIELD_RequestType, request_type) ||
        !msg_get_bool(msg, MSGFIELD_Result, result))
        return;
    // Register and unregister answers match neither branch, so they reach no callback.
    if (request_type == IMAGEREQUEST_Unload) {
        if (client->unloaded != nullptr)
            client->unloaded(client->user, msg->ref_num);
    } else if (request_type == IMAGEREQUEST_Load) {
        // A failed load reaches the loaded callback with a null image.
        void* image = nullptr;
        if (result)
            msg_get_pointer(msg, MSGFIELD_MemoryPtr, image);
        if (client->loaded != nullptr)
            client->loaded(client->user, msg->ref_num, static_cast<image_t*>(image));
    }
}

// Starts a request of the given type in the client's builder.
bool begin_request(image_client_t& client, int request_type) {
    // The builder is reset first, so a request abandoned after an earlier failure does not carry
    // over into this one.
    msgbuilder_reset(client.client.builder);
    return msgbuilder_begin(client.client.builder, MSGFIELD_ImageClientMsg) &&
           msgbuilder_add(client.client.builder, MSGFIELD_RequestType, request_type);
}

// Finishes the request and sends it: its reference number, or -1.
int send_request(image_client_t& client) {
    // A null message means building failed, and nothing is sent.
    msg_t* msg = msgbuilder_end(client.client.builder);
    if (msg == nullptr)
        return -1;
    return msgclient_send(client.client, msg);
}

int send_pointer_request(image_client_t& client, int request_type, const msgfield_t& field,
                         const void* pointer) {
    // A null pointer is rejected before anything is built, so unloading null sends nothing and
    // returns -1.
    if (pointer == nullptr || !begin_request(client, request_type) ||
        !msgbuilder_add_pointer(client.client.builder, field, pointer))
        return -1;
    return send_request(client);
}

// A size for the message: the request's, capped at the largest integer.
int size_item(uint32_t value) { return value > INT32_MAX ? INT32_MAX : int(value); }

} // namespace

bool image_client_initialise(image_client_t& client, void* user, image_client_loaded_t loaded,
                             image_client_unloaded_t unloaded) {
    // The message kinds are registered before the client joins the hub, which later hands answers
    // to image_client_receive with this client as user.
    image_messages_register();
    client.user = user;
    client.loaded = loaded;
    client.unloaded = unloaded;
    return msgclient_initialise(client.client, MSGNODE_ImageClient, MSGNODE_ImageServer, &client,
                                image_client_receive);
}

int image_client_load(image_client_t& client, string_t path, const image_request_t& request) {
    if (path.text == nullptr || path.length == 0 || !begin_request(client, IMAGEREQUEST_Load) ||
        !msgbuilder_add(client.client.builder, MSGFIELD_Filename, path))
        return -1;
    // Size fields are sent only when both sizes are non-zero, so a request with a single zero goes
    // out as a full-size load. Each size is capped by size_item: 3000000000 is sent as 2147483647.
    if (request.max_width != 0 && request.max_height != 0 &&
        (!msgbuilder_add(client.client.builder, MSGFIELD_Width, size_item(request.max_width)) ||
         !msgbuilder_add(client.client.builder, MSGFIELD_Height, size_item(request.max_height))))
        return -1;
    return send_request(client);
}

int image_client_unload(image_client_t& client, const image_t* image) {
    return send_pointer_request(client, IMAGEREQUEST_Unload, MSGFIELD_MemoryPtr, image);
}

int image_client_register(image_client_t& client, image_codec_create_t create) {
    // The create function travels as a data pointer in the FunctionPtr field, and the same pointer
    // identifies the codec on unregister.
    return send_pointer_request(client, IMAGEREQUEST_Register, MSGFIELD_FunctionPtr,
                                reinterpret_cast<const void*>(create));
}

int image_client_unregister(image_client_t& client, image_codec_create_t create) {
    return send_pointer_request(client, IMAGEREQUEST_Unregister, MSGFIELD_FunctionPtr,
                                reinterpret_cast<const void*>(create));
}

void image_client_release(image_client_t& client) { msgclient_release(client.client); }

} // namespace velk
