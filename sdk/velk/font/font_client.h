// The font client: the base of every message processor that wants fonts. It asks the
// font server for a font by file name and size and hands the answers to its derived
// class. It lives on its own thread's queue; register it before asking for fonts and
// give every font back before unregistering it.
#pragma once

#include <cstdint>

#include "velk/core/string.h"
#include "velk/graphics/font.h"
#include "velk/message/message_processor.h"

namespace velk {

class FontClient : public MessageProcessor {
  public:
    // Sets defaults only: a fresh location id under "velk::FontClient" and the server's.
    FontClient();
    ~FontClient() override = default;

    // Asks for the font `name` (a file in the resource folder) at `size` points; the
    // answer arrives through FontHandleLoad. Returns the request's reference number, or
    // 0 (logged) when it could not be sent.
    unsigned FontLoad(const string_t& name, int size);
    // Gives back a font FontHandleLoad delivered; it must not be used after this call.
    // The answer arrives through FontHandleUnload. Returns the reference number, or 0
    // for a null font or when the request could not be sent.
    unsigned FontUnload(font_t* font);
    // Sends a request to the font server; false (logged) when it could not be sent.
    bool SendToServer(Message& message);

    // Answers from the font server: a load calls FontHandleLoad (with a null font when
    // the server could not make it or the answer is malformed), an unload
    // FontHandleUnload. Responses from anywhere else are left alone.
    void ReceiveResponse(const Message& message) override;

    // The font of request `ref`, or null. The font is shared read-only with every
    // other client of the same name and size until this client unloads it.
    virtual void FontHandleLoad(unsigned ref, font_t* font);
    // Request `ref` (an unload) was carried out.
    virtual void FontHandleUnload(unsigned ref);

    uint16_t GetServerId() const { return m_server; }

  private:
    uint16_t m_server;
};

} // namespace velk
