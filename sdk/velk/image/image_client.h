// The image client: a message client of the image server, owned by a display on its
// thread (the main thread). It sends load, unload and codec requests and reports the
// answers through callbacks that run on its own thread while that thread pumps its hub.
#pragma once

#include "velk/core/string.h"
#include "velk/image/image_codec.h"
#include "velk/message/msgclient.h"

namespace velk {

struct image_t;

// A load was answered: the image (with one reference for this client, given back with
// image_client_unload), or null when the file could not be loaded.
typedef void (*image_client_loaded_t)(void* user, int ref_num, image_t* image);
// An unload was answered.
typedef void (*image_client_unloaded_t)(void* user, int ref_num);

struct image_client_t {
    msgclient_t client; // the client "Image", talking to the server "Image"
    void* user = nullptr;
    image_client_loaded_t loaded = nullptr;
    image_client_unloaded_t unloaded = nullptr;
};

// Registers the image message kinds and initialises the client in the calling thread's
// hub; either callback may be null. False (logged) when the thread has no hub or an id
// cannot be registered; safe to release.
bool image_client_initialise(image_client_t& client, void* user, image_client_loaded_t loaded,
                             image_client_unloaded_t unloaded);

// Each sends one request and returns its reference number, which the answer's callback
// receives; -1 (nothing sent) when the argument is null or empty or the message cannot
// be built or sent. The client's thread calls them.

// Asks for the image of the file at `path` (copied into the message). With a request
// size the image may be decoded scaled down to the smallest size that still covers it.
int image_client_load(image_client_t& client, string_t path,
                      const image_request_t& request = image_request_t{});
// Gives back one reference to an image a load delivered.
int image_client_unload(image_client_t& client, const image_t* image);
// Adds or removes one registration of the codec that `create` makes.
int image_client_register(image_client_t& client, image_codec_create_t create);
int image_client_unregister(image_client_t& client, image_codec_create_t create);

// Waits (pumping, at most 5 s) until every request is answered, then leaves the hub.
// Callbacks may still run meanwhile. Safe to call twice.
void image_client_release(image_client_t& client);

} // namespace velk
