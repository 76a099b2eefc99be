// The font server: font requests answered on the "LOAD" thread.
#include "velk/font/font_server.h"

#include <cstring>

#include "velk/core/log.h"
#include "velk/message/location.h"

namespace velk {

// The address is widened to 64 bits so the field is always one 8-byte element, the only shape
// font_message_get_address accepts, whatever the pointer size; a null font travels as 0.
bool font_message_add_address(MessageEncoder& encoder, const font_t* font) {
    uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(font));
    return encoder.AddData(FONTFIELD_Font, &address, sizeof(address), 1);
}

// Every check on the field's shape runs before the payload is touched, so a malformed field is
// never read and `out` keeps its old value.
bool font_message_get_address(const Message& message, font_t*& out) {
    const MessageField* field = nullptr;
    if (!message.FindField(FONTFIELD_Font, field) || field->type != MessageField::Data ||
        field->elementSize != sizeof(uint64_t) || field->count != 1)
        return false;
    uint64_t address = 0;
    // memcpy reads the eight bytes without assuming the payload is aligned for a uint64_t.
    memcpy(&address, field->Payload(), sizeof(address));
    out = reinterpret_cast<font_t*>(uintptr_t(address));
    return true;
}

FontServer::FontServer() : MessageProcessor(FontServerLocation, true) {}

bool FontServer::ProcessorInitialise() {
    log_register_module(log_font);
    if (!m_manager.Initialise()) {
        log_writef(LEVEL_Error, log_font, "Failed to initialise font server");
        return false;
    }
    log_writef(LEVEL_Info, log_font, "Font server initialised");
    return true;
}

void FontServer::ProcessorRelease() {
    // The holdings are dropped first because the manager's Release frees every font whatever its
    // count, after which the addresses in the map no longer name fonts.
    m_holdings.clear();
    m_manager.Release();
    log_writef(LEVEL_Info, log_font, "Font server released");
}

void FontServer::ProcessorUpdate() {}

// A request without field 0, or whose kind is neither load nor unload, falls through to the
// warning and gets no response.
void FontServer::ReceiveRequest(const Message& message) {
    int kind = -1;
    if (message.GetInt(FONTFIELD_Request, kind)) {
        if (kind == FONTREQUEST_Load) {
            HandleLoad(message);
            return;
        }
        if (kind == FONTREQUEST_Unload) {
            HandleUnload(message);
            return;
        }
    }
    log_writef(LEVEL_Warning, log_font, "Font request %d from %s ignored: neither load nor unload",
               message.GetHeader().refNum, Location::GetLocationName(message.GetHeader().srcId));
}

// Load adds one reference, but it is recorded in m_holdings only after the response has been sent.
// Every failure path therefore gives it back with Unload, which keeps the manager's count equal to
// the sum of the holdings. For example, a client that loads the same font twice holds 2 under
// (font, srcId) and must send two unloads.
void FontServer::HandleLoad(const Message& message) {
    const char* name = nullptr;
    int size = 0;
    if (!message.GetString(FONTFIELD_Name, name) || !message.GetInt(FONTFIELD_Size, size)) {
        log_writef(LEVEL_Warning, log_font, "Font load %d from %d ignored: no file name or no size",
                   message.GetHeader().refNum, message.GetHeader().srcId);
        return;
    }
    FontManager::FontEntry* entry = m_manager.Load(string_make(name), size);
    // A font that cannot be made is still answered, with address 0, so the client is not left
    // waiting.
    font_t* font = entry != nullptr ? &entry->font : nullptr;
    MessageEncoder* encoder = GetEncoder();
    if (encoder == nullptr || !encoder->Begin() ||
        !encoder->AddField(FONTFIELD_Request, int(FONTREQUEST_Load)) ||
        !font_message_add_address(*encoder, font)) {
        log_writef(LEVEL_Error, log_font, "Font load %d from %s cannot be answered",
                   message.GetHeader().refNum,
                   Location::GetLocationName(message.GetHeader().srcId));
        // Nobody will ever give this reference back.
        m_manager.Unload(font);
        return;
    }
    Message response = encoder->End();
    // When the response cannot be delivered, the client never learns the address, so the reference
    // is returned at once.
    if (!SendResponse(response, message.GetHeader())) {
        m_manager.Unload(font);
        return;
    }
    // A null font is not recorded, so a later unload of 0 is refused as not held.
    if (font != nullptr)
        m_holdings[{font, message.GetHeader().srcId}] += 1;
}

void FontServer::HandleUnload(const Message& message) {
    font_t* font = nullptr;
    if (!font_message_get_address(message, font)) {
        log_writef(LEVEL_Warning, log_font, "Font unload %d from %s ignored: no font address",
                   message.GetHeader().refNum,
                   Location::GetLocationName(message.GetHeader().srcId));
        return;
    }
    // Only what the sender holds is given back: another client may still draw with it.
    auto held = m_holdings.find({font, message.GetHeader().srcId});
    if (held == m_holdings.end()) {
        log_writef(LEVEL_Error, log_font, "Unloaded font is not held by %s: %p",
                   Location::GetLocationName(message.GetHeader().srcId), static_cast<void*>(font));
    } else {
        // The holding is erased at zero so that a further unload of the same font by the same
        // client is refused rather than taking away another client's reference.
        if (--held->second == 0)
            m_holdings.erase(held);
        // The manager loses exactly one reference for each matched holding, so one client can
        // never bring a font's count below what the other clients hold.
        m_manager.Unload(font);
    }
    // Once the address is readable the unload is answered, held or not. If no encoder is
    // available, the reference has already been given back but the client gets no answer.
    MessageEncoder* encoder = GetEncoder();
    if (encoder == nullptr || !encoder->Begin() ||
        !encoder->AddField(FONTFIELD_Request, int(FONTREQUEST_Unload)))
        return;
    Message response = encoder->End();
    SendResponse(response, message.GetHeader());
}

} // namespace velk
