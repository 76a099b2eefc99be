// The image server: a message server with the address "Image" that owns an image
// manager and answers load, unload and codec requests from image clients. It runs on the
// loader thread ("LOAD"), which does every decode, cache change and codec call, one
// request at a time in arrival order.
#pragma once

#include "velk/message/msg.h"
#include "velk/message/msgfield.h"
#include "velk/message/msgnode_id.h"

namespace velk {

struct msgserver_t;
struct image_manager_t;

// The message kinds: requests are "ImageClientMsg", answers "ImageServerMsg" (or the
// generic "ErrorMsg" of a failed or malformed request).
extern msgfield_t MSGFIELD_ImageServerMsg; // message
extern msgfield_t MSGFIELD_ImageClientMsg; // message
// Optional items of a load: the smallest size the decode must still cover (upright);
// without them, or with either 0, the image is decoded at full size.
extern msgfield_t MSGFIELD_Width;  // integer
extern msgfield_t MSGFIELD_Height; // integer

// The addresses: the server "Image" and the client "Image" (each client gets an id of
// its own under that name).
extern msgnode_id_t MSGNODE_ImageServer;
extern msgnode_id_t MSGNODE_ImageClient;

// The "RequestType" of each request and of its answer.
enum image_request_type_t : int {
    IMAGEREQUEST_Load = 0,       // "Filename" (and optionally "Width", "Height")
    IMAGEREQUEST_Unload = 1,     // "MemoryPtr": the image_t
    IMAGEREQUEST_Register = 2,   // "FunctionPtr": the codec's create function
    IMAGEREQUEST_Unregister = 3, // "FunctionPtr"
};

// Registers the message kinds and the size fields (once per process; the standard
// fields are registered by distributor_initialise). Any thread.
void image_messages_register();

// Creates the server (registering the message kinds), to be added to a message thread
// that opens, closes and destroys it. Null (logged) when memory runs out or the address
// cannot be registered. The caller owns it until the thread's stop destroys it (or
// image_server_destroy on its user data when it never ran).
msgserver_t* image_server_create();

// The server's callbacks, on the loader thread; `user` is the server's record.
// open registers the "Image" log module and initialises the manager; false when that
// fails (the server then answers every request with the error answer).
bool image_server_open(void* user);
// Releases the manager: every image and codec, whoever still holds them.
void image_server_close(void* user);
// Frees the server.
void image_server_destroy(void* user);
// Handles one message: every request gets exactly one answer, "ImageServerMsg" with
// "RequestType", "Result" true and, for a load, "MemoryPtr"; or the generic "ErrorMsg"
// with "Result" false when the request fails or lacks its item, or for an unknown type.
// Other messages are ignored.
void image_server_receive(void* user, const msg_t* msg);

// The server's manager, for inspection while the loader thread is idle (or stopped but
// not yet destroyed).
image_manager_t& image_server_manager(msgserver_t* server);

} // namespace velk
