// Recognition of Canon EOS models from a camera's description, and what each model can do.
#include <cctype>
#include <cstring>

#include "velk/camera/src/eos/eos_sdk.h"

namespace velk {

namespace {

// Descriptions are cut at 255 characters; strnlen never reads past that.
constexpr size_t MaxDescription = 255;
// Words after the 32nd are never looked at, so they cannot match.
constexpr int MaxTokens = 32;

// Indexed by Model, so the order must follow the enum; the static_assert below checks only the
// count.
const char* const model_names[] = {
    "1D Mark IV", "1D C", "1D X", "5D",   "5D Mark II", "5D Mark III", "6D",    "7D",
    "40D",        "50D",  "60D",  "70D",  "100D",       "350D",        "400D",  "450D",
    "500D",       "550D", "600D", "650D", "700D",       "1000D",       "1100D", "1200D",
};
static_assert(sizeof(model_names) / sizeof(model_names[0]) == EosSdk::Model_Unknown,
              "one name per recognised model");

// The upper-cased words of a description (a copy of its first 255 characters, cut at
// spaces, tabs, '-', '_', ',' and '.'), at most 32 of them.
struct words_t {
    char text[MaxDescription + 1];
    const char* token[MaxTokens];
    int count = 0;

    // Tokenises in place: separators become NULs and the tokens point into `text`. "Canon EOS 5D
    // Mark II" gives CANON, EOS, 5D, MARK, II. A null description gives no words.
    explicit words_t(const char* description) {
        size_t length = description != nullptr ? strnlen(description, MaxDescription) : 0;
        for (size_t i = 0; i < length; ++i)
            text[i] = char(toupper(static_cast<unsigned char>(description[i])));
        text[length] = '\0';
        char* cursor = text;
        while (count < MaxTokens) {
            cursor += strspn(cursor, " -_,.\t");
            if (*cursor == '\0')
                break;
            token[count++] = cursor;
            cursor += strcspn(cursor, " -_,.\t");
            // The last word ends at the string's own NUL, which must not be stepped over.
            if (*cursor == '\0')
                break;
            *cursor++ = '\0';
        }
    }
    // Whole-word exact match: "50D" does not match "5D", and "III" does not match "II".
    bool has(const char* word) const {
        for (int i = 0; i < count; ++i)
            if (strcmp(token[i], word) == 0)
                return true;
        return false;
    }
    // Both words anywhere in the description, in any order.
    bool has(const char* first, const char* second) const { return has(first) && has(second); }
};

// A body known by its number ("600D") or by its Rebel or Kiss name, both words needed.
struct body_rule_t {
    const char* number;
    const char* rebel;
    const char* kiss;
    EosSdk::Model model;
};

// Tried in this order; the first that holds wins.
const body_rule_t consumer_bodies[] = {
    {"450D", "XSI", "X2", EosSdk::Model_450D},   {"500D", "T1I", "X3", EosSdk::Model_500D},
    {"550D", "T2I", "X4", EosSdk::Model_550D},   {"600D", "T3I", "X5", EosSdk::Model_600D},
    {"650D", "T4I", "X6I", EosSdk::Model_650D},  {"700D", "T5I", "X7I", EosSdk::Model_700D},
    {"1000D", "XS", "F", EosSdk::Model_1000D},   {"1100D", "T3", "X50", EosSdk::Model_1100D},
    {"1200D", "T5", "X70", EosSdk::Model_1200D}, {"100D", "SL1", "X7", EosSdk::Model_100D},
    {"350D", "XT", "N", EosSdk::Model_350D},     {"400D", "XTI", "X", EosSdk::Model_400D},
};

} // namespace

EosSdk::Model EosSdk::GetModel(const char* description) {
    words_t words(description);
    if (words.count == 0)
        return Model_Unknown;
    // The 1D bodies are checked first, 1D C before 1D X, so a description holding 1D, C and X
    // gives Model_1DC.
    if (words.has("1DC") || words.has("1D", "C"))
        return Model_1DC;
    if (words.has("1DX") || words.has("1D", "X"))
        return Model_1DX;
    if (words.has("1D", "IV"))
        return Model_1DMarkIV;
    // "EOS 5D Mark III" has the word III and gives Model_5DMarkIII; "EOS 5D" alone gives Model_5D.
    if (words.has("5D")) {
        if (words.has("III"))
            return Model_5DMarkIII;
        return words.has("II") ? Model_5DMarkII : Model_5D;
    }
    static const struct {
        const char* number;
        Model model;
    } prosumer_bodies[] = {{"6D", Model_6D},   {"7D", Model_7D},   {"40D", Model_40D},
                           {"50D", Model_50D}, {"60D", Model_60D}, {"70D", Model_70D}};
    // Numbered prosumer bodies are tried before any consumer rule.
    for (const auto& body : prosumer_bodies)
        if (words.has(body.number))
            return body.model;
    // "Canon EOS Rebel T3i" has REBEL and T3I and gives Model_600D; "Rebel T3" gives Model_1100D,
    // since words match whole.
    for (const body_rule_t& body : consumer_bodies)
        if (words.has(body.number) || words.has("REBEL", body.rebel) ||
            words.has("KISS", body.kiss))
            return body.model;
    return Model_Unknown;
}

const char* EosSdk::GetCStr(Model model) {
    // Model_Unknown itself, and any value outside the enum, gives "Unknown".
    if (model < 0 || model >= Model_Unknown)
        return "Unknown";
    return model_names[model];
}

bool EosSdk::IsType1(Model model) { return model == Model_5D || model == Model_350D; }

// The listed models give false, any other recognised model gives true, and Model_Unknown or an
// out-of-range value gives false.
bool EosSdk::SupportsAutoFocus(Model model) {
    switch (model) {
    case Model_5D:
    case Model_40D:
    case Model_350D:
    case Model_400D:
    case Model_450D:
    case Model_1000D: return false;
    default: return model >= 0 && model < Model_Unknown;
    }
}

} // namespace velk
