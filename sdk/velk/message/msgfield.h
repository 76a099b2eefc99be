// Message fields: the kinds of value a node message carries, registered by name at run
// time in one process-wide table of 1024 entries (entry 0 stands for "unknown").
#pragma once

#include <cstdint>

namespace velk {

enum msgfield_type_t : int32_t {
    FIELDTYPE_Boolean = 1, // one byte, printed "true"/"false"
    FIELDTYPE_Integer = 2, // 32-bit signed
    FIELDTYPE_Float = 3,   // 32-bit
    FIELDTYPE_String = 4,  // bytes and their terminating zero
    FIELDTYPE_Data = 5,    // raw bytes (pointers travel as 8 raw bytes)
    FIELDTYPE_Message = 6, // a nested message
};

constexpr int MSGFIELD_MaxFields = 1024;

// A field kind: one global record per kind. The name must stay alive as long as the
// process (it is not copied).
struct msgfield_t {
    int32_t id = 0; // 1 to 1023 once registered; 0 before, or when the table is full
    int32_t type = 0;
    const char* name = "";
};

// The standard fields, registered by msgfield_register_standard in this order.
extern msgfield_t MSGFIELD_ErrorMsg;    // message
extern msgfield_t MSGFIELD_RequestType; // integer
extern msgfield_t MSGFIELD_Result;      // boolean
extern msgfield_t MSGFIELD_MemoryPtr;   // data
extern msgfield_t MSGFIELD_FunctionPtr; // data
extern msgfield_t MSGFIELD_Filename;    // string

// Gives the field the id of a registered field of the same name, or the next free id.
// False (logged) when the table is full: the field keeps id 0, which no builder
// accepts. Any thread.
bool msgfield_register(msgfield_t& field);
// Registers the standard fields. Any thread.
void msgfield_register_standard();
// The registered field with that id, or entry 0 ("unknown", type 0) for any other id.
// Any thread.
const msgfield_t& msgfield_find(int id);

} // namespace velk
