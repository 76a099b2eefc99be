// The font server: the message processor at "velk::FontServer" that makes fonts for
// clients on other threads. It runs on the "LOAD" message thread and owns the font
// manager; clients receive the address of a ready font and give it back when done.
//
// Protocol (requests to "velk::FontServer", each answered by a response with the same
// reference number):
//   load:   0 Int 0; 1 String font file name; 2 Int size in points
//           -> 0 Int 0; 3 Data (one 8-byte element): the font_t address, 0 on failure
//   unload: 0 Int 1; 3 Data (one 8-byte element): the font_t address
//           -> 0 Int 1
// A request without those fields, of other types, or of another kind is ignored
// (logged as a warning) and not answered. An unload of a font the sender does not hold
// (never loaded, or given back already) is answered but changes nothing (logged), so a
// client cannot free a font another client still draws with.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "velk/font/font_manager.h"
#include "velk/message/message_processor.h"

namespace velk {

// Field ids and request kinds of the font protocol.
enum font_field_t : int {
    FONTFIELD_Request = 0,
    FONTFIELD_Name = 1,
    FONTFIELD_Size = 2,
    FONTFIELD_Font = 3,
};
enum font_request_t : int {
    FONTREQUEST_Load = 0,
    FONTREQUEST_Unload = 1,
};

// The location name of the font server.
inline constexpr const char* FontServerLocation = "velk::FontServer";

// A font address as it travels in field 3: one element of 8 bytes, whatever the
// pointer size.
bool font_message_add_address(MessageEncoder& encoder, const font_t* font);
// Reads field 3 as a font address: false (out unchanged) when the field is missing, not
// Data, or not exactly one 8-byte element.
bool font_message_get_address(const Message& message, font_t*& out);

class FontServer final : public MessageProcessor {
  public:
    // Sets defaults only; the location id is the shared one of "velk::FontServer".
    FontServer();

    // Opens FreeType and logs "Font server initialised"; false (logged) when it cannot.
    bool ProcessorInitialise() override;
    // Frees every font still loaded and logs "Font server released". Clients must not
    // use their fonts after this.
    void ProcessorRelease() override;
    // Nothing: fonts are made as the requests arrive.
    void ProcessorUpdate() override;
    void ReceiveRequest(const Message& message) override;

    // Loads the font of the request's name and size and answers with its address (0
    // when it could not be made).
    void HandleLoad(const Message& message);
    // Gives back the request's font, when its sender holds it, and answers.
    void HandleUnload(const Message& message);

  private:
    FontManager m_manager;
    // References each client holds, by font address and the client's location id.
    std::map<std::pair<const font_t*, uint16_t>, int32_t> m_holdings;
};

} // namespace velk
