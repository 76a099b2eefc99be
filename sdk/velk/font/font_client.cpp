// The font client: font requests to the font server and their answers.
#include "velk/font/font_client.h"

#include <cstring>

#include "velk/core/log.h"
#include "velk/font/font_manager.h"
#include "velk/font/font_server.h"
#include "velk/message/location.h"

namespace velk {

// The server's id is looked up once here and is used both to address requests and to accept
// responses.
FontClient::FontClient()
    : MessageProcessor("velk::FontClient", false),
      m_server(Location::GetLocationId(FontServerLocation, true)) {}

bool FontClient::SendToServer(Message& message) { return SendRequest(message, m_server); }

// The request carries the request kind, the name as a string field and the size, in that order.
// Any failure while building it logs and returns 0 before anything is sent.
unsigned FontClient::FontLoad(const string_t& name, int size) {
    MessageEncoder* encoder = GetEncoder();
    // The view's own length counts, not the first NUL: a view may end inside a longer text.
    MessageField* field = nullptr;
    // The string field is sized one byte past the name's length; only the name's own bytes are
    // copied into it below.
    if (encoder == nullptr || !encoder->Begin() ||
        !encoder->AddField(FONTFIELD_Request, int(FONTREQUEST_Load)) ||
        !encoder->AllocateField(field, FONTFIELD_Name, MessageField::String, 1, name.length + 1)) {
        log_writef(LEVEL_Error, log_font, "Cannot ask for font %.*s: %s", int(name.length),
                   name.text, encoder == nullptr ? "not registered on a queue" : "out of memory");
        return 0;
    }
    memcpy(field + 1, name.text, name.length); // the payload follows the field header
    if (!encoder->AddField(FONTFIELD_Size, size)) {
        log_writef(LEVEL_Error, log_font, "Cannot ask for font %.*s: out of memory",
                   int(name.length), name.text);
        return 0;
    }
    Message request = encoder->End();
    if (!SendToServer(request))
        return 0;
    // The returned reference number is the sequence held in the server's context once the send has
    // succeeded; a failed send returns 0 instead.
    return GetContext(m_server)->sequence;
}

// The font is sent as its address only, inside a request of kind unload.
unsigned FontClient::FontUnload(font_t* font) {
    if (font == nullptr)
        return 0;
    MessageEncoder* encoder = GetEncoder();
    if (encoder == nullptr || !encoder->Begin() ||
        !encoder->AddField(FONTFIELD_Request, int(FONTREQUEST_Unload)) ||
        !font_message_add_address(*encoder, font)) {
        log_writef(LEVEL_Error, log_font, "Cannot give back font %p: %s", static_cast<void*>(font),
                   encoder == nullptr ? "not registered on a queue" : "out of memory");
        return 0;
    }
    Message request = encoder->End();
    if (!SendToServer(request))
        return 0;
    return GetContext(m_server)->sequence;
}

void FontClient::ReceiveResponse(const Message& message) {
    const MessageHeader& header = message.GetHeader();
    int kind = -1;
    // Only answers from this client's server that carry a request kind are handled. The header's
    // reference number is handed on as ref.
    if (header.srcId != m_server || !message.GetInt(FONTFIELD_Request, kind))
        return;
    unsigned ref = unsigned(header.refNum);
    if (kind == FONTREQUEST_Unload) {
        FontHandleUnload(ref);
    } else if (kind == FONTREQUEST_Load) {
        font_t* font = nullptr; // stays null when the address is missing or malformed
        font_message_get_address(message, font);
        FontHandleLoad(ref, font);
    }
}

// These defaults ignore the answer; a derived class overrides them to keep loaded fonts and to
// track unloads.
void FontClient::FontHandleLoad(unsigned, font_t*) {}

void FontClient::FontHandleUnload(unsigned) {}

} // namespace velk
