// The JSON reader: parses a whole text in place into a flat table of values.
#include "velk/core/json.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "velk/core/file.h"
#include "velk/core/filename.h"
#include "velk/core/log.h"

namespace velk {
namespace {

// The C locale, for reading numbers the same way whatever locale the process runs in.
locale_t c_locale() {
    // Created on the first call and reused for every strtod_l after that; a function-local static
    // is initialised only once, even when several threads get here together.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
}

// `s` is the reader's writable copy of the text, `n` its length, and `depth` the count of open
// containers. `pos` is a reference to reader.position, so the place where parsing stopped stays
// visible to json_load after a failure has unwound.
struct parser_t {
    json_reader_t& reader;
    char* s;
    uint32_t n;
    uint32_t& pos;
    int depth;
};

// Every failing check logs its own number, then the parse unwinds.
bool fail(int check) {
    // Only the check number is logged here; json_load logs the character position and the text
    // around it once the whole parse has unwound.
    log_writef(LEVEL_Error, LOG_General, "JSON error line %d", check);
    return false;
}

void skip_whitespace(parser_t& p) {
    while (p.pos < p.n && is_whitespace(p.s[p.pos]))
        ++p.pos;
}

bool new_value(parser_t& p, json_type_t type, int32_t& index) {
    // The cap keeps every index a non-negative int32_t, which `first`, `next` and `root` need
    // because they use -1 for "none".
    if (p.reader.values.count >= 0x7fffffffu)
        return fail(1);
    json_value_t value;
    value.type = type;
    value.reader = &p.reader;
    // Appending may move the table, so callers reach a value again through at() after any
    // new_value and never keep a reference across one.
    if (!vector_append(p.reader.values, value))
        return fail(2);
    index = int32_t(p.reader.values.count - 1);
    return true;
}

// No bounds check: `index` must come from new_value during this parse.
json_value_t& at(parser_t& p, int32_t index) { return p.reader.values.items[index]; }

// A quoted string at the position: ends it in place and returns its view.
bool parse_string(parser_t& p, string_t& out) {
    // Example: for `"a\"b"` at position 0, start is 1, the backslash at 2 skips the quote at 3,
    // the closing quote at 5 becomes NUL, and the text is `a\"b` with length 4.
    uint32_t start = p.pos + 1;
    uint32_t i = start;
    while (i < p.n && p.s[i] != '"') {
        if (p.s[i] == '\\')
            ++i; // the next character cannot end the string
        ++i;
    }
    // A backslash just before the end can step `i` past `n`, so the test is `>=` and not `==`.
    if (i >= p.n) {
        p.pos = p.n;
        return fail(10);
    }
    // Overwriting the closing quote ends the string in place, so its text can be read as a C
    // string, as json_get_member's strcmp does for quoted names.
    p.s[i] = 0;
    out = string_make(p.s + start, i - start);
    p.pos = i + 1;
    return true;
}

bool parse_number(parser_t& p, int32_t& index) {
    uint32_t start = p.pos;
    uint32_t i = start;
    bool negative = false;
    if (p.s[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= p.n || !is_digit(p.s[i])) {
        p.pos = i;
        return fail(20);
    }
    uint64_t magnitude = 0;
    // A negative number may reach 2^63, the magnitude of INT64_MIN; a positive one may use the
    // full uint64_t range.
    const uint64_t limit = negative ? (uint64_t(1) << 63) : ~uint64_t(0);
    // A leading zero is read alone, so in "012" the number ends after the 0 and the '1' then fails
    // in parse_container as a missing separator.
    if (p.s[i] == '0') {
        ++i;
    } else {
        while (i < p.n && is_digit(p.s[i])) {
            uint64_t digit = uint64_t(p.s[i] - '0');
            // Checked before multiplying, so the test itself cannot overflow. Example, positive:
            // at magnitude 1844674407370955161, digit 5 gives (limit-5)/10 = 1844674407370955161,
            // which passes and reaches UINT64_MAX; digit 6 gives 1844674407370955160 and fails.
            if (magnitude > (limit - digit) / 10) {
                p.pos = i;
                return fail(21); // the integer part does not fit in 64 bits
            }
            magnitude = magnitude * 10 + digit;
            ++i;
        }
    }
    bool integral = true;
    if (i < p.n && p.s[i] == '.') {
        integral = false;
        ++i;
        if (i >= p.n || !is_digit(p.s[i])) {
            p.pos = i;
            return fail(22);
        }
        while (i < p.n && is_digit(p.s[i]))
            ++i;
    }
    if (i < p.n && (p.s[i] == 'e' || p.s[i] == 'E')) {
        integral = false;
        ++i;
        if (i < p.n && (p.s[i] == '+' || p.s[i] == '-'))
            ++i;
        if (i >= p.n || !is_digit(p.s[i])) {
            p.pos = i;
            return fail(23);
        }
        while (i < p.n && is_digit(p.s[i]))
            ++i;
    }
    // An integral number takes its value from the magnitude. Only numbers with a fraction or an
    // exponent go through strtod_l, in the C locale so that '.' is the decimal point whatever
    // locale the process uses.
    double real = integral ? (negative ? -double(magnitude) : double(magnitude))
                           : strtod_l(p.s + start, nullptr, c_locale());
    // Only overflow is rejected; an exponent that is too small gives zero or a tiny value and is
    // accepted.
    if (std::isinf(real)) {
        p.pos = start;
        return fail(24); // too large for a double
    }
    if (!new_value(p, JSON_Number, index))
        return false;
    json_value_t& value = at(p, index);
    // The number points into the copy and is not NUL-terminated, so its length is stored beside it
    // and print_value writes it with %.*s.
    value.number = p.s + start;
    value.number_length = i - start;
    value.magnitude = magnitude;
    value.negative = negative;
    value.integral = integral;
    value.real = real;
    p.pos = i;
    return true;
}

bool parse_literal(parser_t& p, const char* word, json_type_t type, int32_t& index) {
    uint32_t length = uint32_t(strlen(word));
    // `p.n - p.pos` cannot wrap because parse_value only calls this with pos < n. The words are
    // compared byte for byte, so "tru" at the end of the text fails.
    if (p.n - p.pos < length || memcmp(p.s + p.pos, word, length) != 0)
        return fail(30);
    p.pos += length;
    skip_whitespace(p);
    // Only a separator or a closing may follow a literal, so "truex" fails here and not later.
    if (p.pos >= p.n || (p.s[p.pos] != ',' && p.s[p.pos] != ']' && p.s[p.pos] != '}'))
        return fail(31);
    return new_value(p, type, index);
}

bool parse_value(parser_t& p, int32_t& index);

bool parse_name(parser_t& p, string_t& name) {
    // A quoted name is ended in place like any string value; only a bare name needs a copy.
    if (p.s[p.pos] == '"')
        return parse_string(p, name);
    uint32_t start = p.pos;
    while (p.pos < p.n && is_name_char(p.s[p.pos]))
        ++p.pos;
    if (p.pos == start)
        return fail(40);
    // A bare name cannot be ended in place (the ':' may follow at once): copy it.
    stringbuffer_t copy;
    stringbuffer_initialise(copy);
    char* out = nullptr;
    // After the append the copy's buffer belongs to reader.names, so the name stays valid until
    // the next load or release, which free it through release_names.
    if (!stringbuffer_lock(copy, p.pos - start, out))
        return fail(41);
    memcpy(out, p.s + start, p.pos - start);
    stringbuffer_unlock(copy, p.pos - start);
    if (!vector_append(p.reader.names, copy)) {
        stringbuffer_release(copy);
        return fail(42);
    }
    name = copy.view;
    return true;
}

// Parses the members or elements of a container whose opening is at the position.
bool parse_container(parser_t& p, bool object, int32_t& index) {
    // The root counts as depth 1, so with JSON_MaxDepth at 256 the 257th nested container fails.
    if (++p.depth > JSON_MaxDepth)
        return fail(50);
    const char closing = object ? '}' : ']';
    // The container takes its index before any of its children, so in the table a parent always
    // comes before its members or elements.
    if (!new_value(p, object ? JSON_Object : JSON_Array, index))
        return false;
    ++p.pos;
    skip_whitespace(p);
    if (p.pos >= p.n)
        return fail(51);
    // An empty container keeps first = -1 and count = 0.
    if (p.s[p.pos] == closing) {
        ++p.pos;
        --p.depth;
        return true;
    }
    int32_t previous = -1;
    uint32_t count = 0;
    for (;;) {
        skip_whitespace(p);
        if (p.pos >= p.n)
            return fail(52);
        string_t name;
        if (object) {
            if (!parse_name(p, name))
                return false;
            skip_whitespace(p);
            if (p.pos >= p.n || p.s[p.pos] != ':')
                return fail(53);
            ++p.pos;
        }
        int32_t child = -1;
        if (!parse_value(p, child))
            return false;
        // Array elements get an empty name. The value is reached through at() again because
        // parsing the child may have grown the table.
        at(p, child).name = name;
        // Children are linked in text order through first and next. Members with the same name are
        // all kept; json_get_member returns the first.
        if (previous < 0)
            at(p, index).first = child;
        else
            at(p, previous).next = child;
        previous = child;
        ++count;
        skip_whitespace(p);
        if (p.pos >= p.n)
            return fail(54);
        if (p.s[p.pos] == ',') {
            ++p.pos;
            skip_whitespace(p);
            if (p.pos < p.n && p.s[p.pos] == closing)
                return fail(55); // a trailing comma
            continue;
        }
        if (p.s[p.pos] == closing) {
            ++p.pos;
            break;
        }
        return fail(56);
    }
    // The count is stored only once the closing is found; a failed parse leaves a partial
    // container, which json_load then throws away.
    at(p, index).count = count;
    --p.depth;
    return true;
}

bool parse_value(parser_t& p, int32_t& index) {
    skip_whitespace(p);
    if (p.pos >= p.n)
        return fail(60);
    char c = p.s[p.pos];
    if (c == '"') {
        string_t text;
        if (!parse_string(p, text) || !new_value(p, JSON_String, index))
            return false;
        at(p, index).text = text;
        return true;
    }
    if (c == '-' || is_digit(c))
        return parse_number(p, index);
    if (c == 't')
        return parse_literal(p, "true", JSON_True, index);
    if (c == 'f')
        return parse_literal(p, "false", JSON_False, index);
    if (c == 'n')
        return parse_literal(p, "null", JSON_Null, index);
    if (c == '{')
        return parse_container(p, true, index);
    if (c == '[')
        return parse_container(p, false, index);
    return fail(61);
}

// At least as many values as the text holds, to size the value table once: a table
// is many times the size of its text, and growing it by doubling would copy it over and
// over. Every value but the root follows a '[', ',' or ':' outside strings; a value and
// its separator take two characters at least, so a text of separators alone is not
// allowed to ask for more than half its length.
uint32_t value_bound(const char* s, uint32_t n) {
    // Example: `{"a":[1,2]}` holds one ':', one '[' and one ',', so the bound is 4: the object,
    // the array and its two numbers. With 11 characters the cap is 6, so 4 stands.
    uint32_t bound = 1;
    for (uint32_t i = 0; i < n; ++i) {
        // Strings are skipped with the same backslash rule as parse_string, so a ',' or ':' inside
        // a string does not count.
        if (s[i] == '"') {
            for (++i; i < n && s[i] != '"'; ++i)
                if (s[i] == '\\')
                    ++i;
        } else if (s[i] == '[' || s[i] == ',' || s[i] == ':') {
            ++bound;
        }
    }
    return bound < n / 2 + 1 ? bound : n / 2 + 1;
}

void release_names(json_reader_t& reader) {
    // Each bare name's buffer is freed before the vector is emptied; vector_clear leaves the
    // vector usable for the next load.
    for (uint32_t i = 0; i < reader.names.count; ++i)
        stringbuffer_release(reader.names.items[i]);
    vector_clear(reader.names);
}

const json_value_t* value_at(const json_reader_t* reader, int32_t index) {
    // -1 maps to null, which is what ends the first/next walks in index_children and print_value.
    if (reader == nullptr || index < 0 || uint32_t(index) >= reader->values.count)
        return nullptr;
    return &reader->values.items[index];
}

// The n-th member or element of a container, or null.
const json_value_t* child_at(const json_value_t* container, uint32_t n) {
    const json_reader_t* reader = container->reader;
    // The sum is taken in 64 bits so that a large `n` cannot wrap around below the child table's
    // count.
    if (reader == nullptr || n >= container->count ||
        uint64_t(container->children) + n >= reader->children.count)
        return nullptr;
    return value_at(reader, reader->children.items[container->children + n]);
}

// Lists the children of every container side by side in the child table, so that the
// n-th element is one lookup away instead of a walk along n siblings (which made
// reading an array by index quadratic in its length). Every value but the root is the
// child of exactly one container, so the table is filled in one pass over the values.
bool index_children(json_reader_t& reader) {
    vector_clear(reader.children);
    // values.count slots are enough: each value but the root appears exactly once in the table.
    if (!vector_reserve(reader.children, reader.values.count)) {
        log_writef(LEVEL_Error, LOG_General, "JSON: out of memory indexing %u values",
                   reader.values.count);
        return false;
    }
    for (uint32_t i = 0; i < reader.values.count; ++i) {
        json_value_t& container = reader.values.items[i];
        if (container.type != JSON_Object && container.type != JSON_Array)
            continue;
        // Where this container's run starts; its children follow side by side, so child n is at
        // children.items[container.children + n].
        container.children = reader.children.count;
        for (const json_value_t* child = value_at(&reader, container.first); child != nullptr;
             child = value_at(&reader, child->next))
            if (!vector_append(reader.children, int32_t(child - reader.values.items)))
                return false;
    }
    return true;
}

// Null for a missing value or one of another type, which makes each typed getter fall back to its
// default.
const json_value_t* of_type(const json_value_t* value, json_type_t type) {
    return (value != nullptr && value->type == type) ? value : nullptr;
}

void print_value(const json_value_t* value, int indent);

} // namespace

bool json_initialise(json_reader_t& reader) {
    reader.root = -1;
    reader.position = 0;
    stringbuffer_initialise(reader.input);
    // Each vector is initialised even when an earlier one failed, so that json_release frees
    // whatever was set up.
    bool ok = vector_initialise(reader.values, 8);
    ok = vector_initialise(reader.children, 8) && ok;
    return vector_initialise(reader.names, 8) && ok;
}

void json_release(json_reader_t& reader) {
    release_names(reader);
    vector_release(reader.names);
    vector_release(reader.values);
    vector_release(reader.children);
    stringbuffer_release(reader.input);
    reader.root = -1;
    reader.position = 0;
}

bool json_load(json_reader_t& reader, string_t text) {
    // Clearing first means that any failed load, an empty text included, leaves no root and no
    // values from an earlier load.
    reader.root = -1;
    reader.position = 0;
    vector_clear(reader.values);
    vector_clear(reader.children);
    release_names(reader);
    if (text.length == 0)
        return false;
    stringbuffer_t copy;
    stringbuffer_initialise(copy);
    char* out = nullptr;
    if (!stringbuffer_lock(copy, text.length, out)) {
        log_writef(LEVEL_Error, LOG_General, "JSON: out of memory copying %u bytes", text.length);
        return false;
    }
    memcpy(out, text.text, text.length);
    stringbuffer_unlock(copy, text.length);
    // The old copy is freed only once the new one exists; the values that pointed into it were
    // already cleared above.
    stringbuffer_release(reader.input);
    reader.input = copy;

    // A failure here leaves the table to grow as the values come.
    vector_reserve(reader.values, value_bound(reader.input.buffer, text.length));
    // Starts at depth 0 and at reader.position, which the parser then moves.
    parser_t p{reader, reader.input.buffer, text.length, reader.position, 0};
    skip_whitespace(p);
    int32_t root = -1;
    bool ok = false;
    // The root must be an object or an array; anything else fails with check 70.
    if (p.pos < p.n && (p.s[p.pos] == '{' || p.s[p.pos] == '['))
        ok = parse_container(p, p.s[p.pos] == '{', root);
    else
        fail(70);
    if (!ok) {
        // Up to 80 characters from where parsing stopped. Example: a 100-character text that fails
        // at 30 shows 70 characters; one that fails at 90 shows 10.
        uint32_t at = reader.position < text.length ? reader.position : text.length;
        uint32_t shown = text.length - at < 80 ? text.length - at : 80;
        log_writef(LEVEL_Error, LOG_General, "JSON parse failed at character %d:\n%.*s", int(at),
                   int(shown), text.text + at);
    }
    // A parse that succeeded but could not be indexed empties the reader the same way, so a loaded
    // reader always has its child table.
    if (!ok || !index_children(reader)) {
        vector_clear(reader.values);
        vector_clear(reader.children);
        release_names(reader);
        return false;
    }
    reader.root = root;
    return true;
}

bool json_load(json_reader_t& reader, const filename_t& file) {
    filecontents_t contents;
    filecontents_initialise(contents);
    if (!filecontents_load(contents, file.full_name.view)) {
        // Leaves root at -1, so json_get_root returns null afterwards.
        reader.root = -1;
        return false;
    }
    // json_load copies the text, so the file contents can be freed as soon as it returns.
    bool ok =
        json_load(reader, string_t{reinterpret_cast<const char*>(contents.data), contents.length});
    filecontents_release(contents);
    return ok;
}

const json_value_t* json_get_root(const json_reader_t& reader) {
    return value_at(&reader, reader.root);
}

const json_object_t* json_get_root_object(const json_reader_t& reader) {
    return of_type(json_get_root(reader), JSON_Object);
}

const json_value_t* json_get_struct(const json_reader_t& reader, int32_t index) {
    return value_at(&reader, index);
}

const json_value_t* json_get_member(const json_object_t* object, const char* name) {
    if (object == nullptr || object->type != JSON_Object || name == nullptr)
        return nullptr;
    // A walk over the members in text order, comparing each name as a C string; the first match
    // wins.
    for (uint32_t i = 0; i < object->count; ++i) {
        const json_value_t* member = child_at(object, i);
        if (member != nullptr && strcmp(member->name.text, name) == 0)
            return member;
    }
    return nullptr;
}

bool json_has_member(const json_object_t* object, const char* name) {
    return json_get_member(object, name) != nullptr;
}

string_t json_get_member_string(const json_object_t* object, const char* name) {
    const json_value_t* member = of_type(json_get_member(object, name), JSON_String);
    return member != nullptr ? member->text : string_t{};
}

bool json_get_member_bool(const json_object_t* object, const char* name) {
    const json_value_t* member = json_get_member(object, name);
    // Only `true` gives true; `false`, null, any other type or a missing member give false.
    return member != nullptr && member->type == JSON_True;
}

int32_t json_get_member_int(const json_object_t* object, const char* name) {
    const json_value_t* member = of_type(json_get_member(object, name), JSON_Number);
    if (member == nullptr)
        return 0;
    // Clamped from 64 bits. Example: 3000000000 gives INT32_MAX, and 2.9 truncates to 2.
    int64_t value = json_number_to_ll(member);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int32_t(value);
}

uint64_t json_get_member_ull(const json_object_t* object, const char* name) {
    const json_value_t* member = of_type(json_get_member(object, name), JSON_Number);
    if (member == nullptr)
        return 0;
    if (member->integral)
        return member->negative ? 0 : member->magnitude;
    double real = member->real;
    // Written as !(real > 0) so that NaN gives 0 as well as zero and negative values.
    if (!(real > 0))
        return 0;
    // 2^64 as a double; converting a double at or above it to uint64_t is undefined, so it is
    // clamped first.
    if (real >= 18446744073709551616.0)
        return UINT64_MAX;
    return uint64_t(real);
}

float json_get_member_float(const json_object_t* object, const char* name) {
    const json_value_t* member = of_type(json_get_member(object, name), JSON_Number);
    // Narrowing to float may lose digits; a value beyond float's range becomes infinity.
    return member != nullptr ? float(json_number_to_double(member)) : 0.0f;
}

const json_object_t* json_get_member_object(const json_object_t* object, const char* name) {
    return of_type(json_get_member(object, name), JSON_Object);
}

const json_array_t* json_get_member_array(const json_object_t* object, const char* name) {
    return of_type(json_get_member(object, name), JSON_Array);
}

uint32_t json_get_num_elements(const json_array_t* array) {
    return (array != nullptr && array->type == JSON_Array) ? array->count : 0;
}

const json_value_t* json_get_element(const json_array_t* array, uint32_t n) {
    if (array == nullptr || array->type != JSON_Array)
        return nullptr;
    return child_at(array, n);
}

string_t json_get_element_string(const json_array_t* array, uint32_t n) {
    const json_value_t* element = of_type(json_get_element(array, n), JSON_String);
    return element != nullptr ? element->text : string_t{};
}

const json_object_t* json_get_element_object(const json_array_t* array, uint32_t n) {
    return of_type(json_get_element(array, n), JSON_Object);
}

int64_t json_number_to_ll(const json_number_t* number) {
    if (number == nullptr || number->type != JSON_Number)
        return 0;
    if (number->integral) {
        if (number->negative)
            return number->magnitude == (uint64_t(1) << 63) ? INT64_MIN
                                                            : -int64_t(number->magnitude);
        // Example: 18446744073709551615 is clamped to INT64_MAX.
        return number->magnitude > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(number->magnitude);
    }
    // Truncation toward zero: -2.7 gives -2. Both limits are 2^63, exact as doubles, and are
    // checked before the conversion, which would be undefined out of range.
    double real = std::trunc(number->real);
    if (std::isnan(real))
        return 0;
    if (real >= 9223372036854775808.0)
        return INT64_MAX;
    if (real <= -9223372036854775808.0)
        return INT64_MIN;
    return int64_t(real);
}

double json_number_to_double(const json_number_t* number) {
    if (number == nullptr || number->type != JSON_Number)
        return 0.0;
    return number->real;
}

namespace {

void print_indent(int indent) {
    for (int i = 0; i < indent; ++i)
        log_print(" ");
}

void print_value(const json_value_t* value, int indent) {
    // Walks the first/next links, not the child table, so a tree prints whether or not it was
    // indexed. A parsed tree is nested at most JSON_MaxDepth deep, which bounds the recursion.
    switch (value->type) {
    case JSON_String: log_printf("\"%s\"", value->text.text); break;
    case JSON_Number: log_printf("%.*s", int(value->number_length), value->number); break;
    case JSON_True: log_print("true"); break;
    case JSON_False: log_print("false"); break;
    case JSON_Null: log_print("null"); break;
    case JSON_Object:
    case JSON_Array: {
        bool object = value->type == JSON_Object;
        log_print(object ? "{" : "[");
        bool first = true;
        for (const json_value_t* child = value_at(value->reader, value->first); child != nullptr;
             child = value_at(value->reader, child->next)) {
            log_print(first ? "\n" : ",\n");
            first = false;
            print_indent(indent + 2);
            if (object)
                log_printf("\"%s\": ", child->name.text);
            print_value(child, indent + 2);
        }
        // An empty container prints on one line, as {} or [].
        if (!first) {
            log_print("\n");
            print_indent(indent);
        }
        log_print(object ? "}" : "]");
        break;
    }
    }
}

} // namespace

void json_print(const json_value_t* value, int indent) {
    // log_begin takes the log lock and writes the header, and log_end must then follow to release
    // it; so the whole tree is one log entry.
    if (value == nullptr || !log_begin(LEVEL_Info, LOG_General))
        return;
    print_indent(indent);
    print_value(value, indent);
    log_end();
}

} // namespace velk
