// Tests of the JSON reader (dialect, numbers, getters, failures) and the JSON writer
// (exact layout, value formatting, strings that read back, replacing the file safely).

#include <gtest/gtest.h>

#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>

#include "file_helpers.h"
#include "velk/core/filename.h"
#include "velk/core/json.h"
#include "velk/core/string.h"
#include "velk/core/stringbuffer.h"

#include "log_capture.h"

using namespace velk;
using namespace velk::test_support;

namespace {

// Switches the process to a locale whose decimal separator is ',' when one is
// installed, and back to "C" when it goes out of scope.
struct DecimalCommaLocale {
    // True only when one of the candidates was set and its localeconv() reports ',' as the decimal
    // point; the tests that use this skip themselves when it stays false.
    bool active = false;
    DecimalCommaLocale() {
        // Tried in order, and the first one that is installed and really uses a decimal comma
        // wins, so later names are only reached when earlier ones are missing or use '.'.
        static const char* const candidates[] = {
            "de_DE.UTF-8", "de_DE.utf8", "de_DE",       "de_AT.UTF-8", "de_CH.UTF-8",
            "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8",
        };
        for (const char* name : candidates) {
            // setlocale returns null for a locale that is not installed, but a locale that does
            // exist may still use '.', so both conditions are checked before accepting it.
            if (setlocale(LC_ALL, name) != nullptr && localeconv()->decimal_point[0] == ',') {
                active = true;
                return;
            }
        }
        // A candidate may have been set successfully and then turned down for using '.', so the
        // process is put back to "C" rather than left in that locale.
        setlocale(LC_ALL, "C");
    }
    // Always resets to "C", whether or not a comma locale was found, so no later test runs under
    // this locale.
    ~DecimalCommaLocale() { setlocale(LC_ALL, "C"); }
};

// Owns a reader, a capturing log and a temporary folder.
class JsonFixture : public testing::Test {
  protected:
    // An ASSERT failing here stops the test before the body runs; if the reader cannot be
    // initialised, no folder is made.
    void SetUp() override {
        ASSERT_TRUE(json_initialise(reader));
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/velk_json_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // canonical makes the path absolute with any symbolic links resolved, and every path the
        // tests build starts from this string.
        folder = std::filesystem::canonical(pattern).string();
    }

    // Runs even when a test has already released the reader itself;
    // ReleaseIsSafeTwiceAndAllowsReuse shows that a second release is accepted.
    void TearDown() override {
        json_release(reader);
        // folder stays empty when SetUp stopped before creating it; the error_code overload makes
        // remove_all report failure into `ignored` instead of throwing.
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // Each call replaces whatever document the reader held before; on failure the reader is left
    // with no root.
    bool load(const std::string& text) { return json_load(reader, view(text)); }

    // Writes a document through `body` into `path` and returns what json_close said.
    template <typename Body> bool write_document(const std::string& path, Body body) {
        // The filename is set from the path before open, and released on every path through this
        // function.
        filename_t file;
        filename_initialise(file);
        filename_set(file, view(path));
        // json_clear puts the writer into its closed state before open, as the writer tests check
        // with json_is_open.
        json_writer_t writer;
        json_clear(writer);
        // Stays false when json_open fails; in that case `body` is never called and nothing is
        // written.
        bool written = false;
        if (json_open(writer, file)) {
            body(writer);
            // The close result is what tells success, because the target only changes when the
            // document is closed.
            written = json_close(writer);
        }
        filename_release(file);
        return written;
    }

    test_support::LogCapture captured_log; // opens the log for the test and closes it after
    // Shared by every load in a test; each successful load replaces the previous document.
    json_reader_t reader;
    std::string folder;
};

using JsonReader = JsonFixture;
using JsonWriter = JsonFixture;

// ---------------------------------------------------------------------------------
// Reader

TEST_F(JsonReader, ReadsEveryValueKindThroughTheGetters) {
    // Leading space, tab, CR and LF are all accepted as whitespace before the root; a form feed is
    // rejected in RejectsMalformedTextAndLogsThePlace.
    const std::string text = " \t\r\n{\n"
                             "  \"name\": \"Fennick\",\n"
                             "  \"count\": 42,\n"
                             "  \"ratio\": 0.25,\n"
                             "  \"on\": true,\n"
                             "  \"off\": false,\n"
                             "  \"nothing\": null,\n"
                             "  \"inner\": { \"depth\": 2, \"list\": [1, 2, 3] },\n"
                             "  \"items\": [\"a\", { \"x\": 7 }, [], {}]\n"
                             "}\n";
    ASSERT_TRUE(load(text));
    const json_object_t* root = json_get_root_object(reader);
    ASSERT_NE(root, nullptr);
    // For an object root, the generic root getter and the object root getter return the same
    // pointer.
    EXPECT_EQ(json_get_root(reader), root);
    EXPECT_EQ(root->type, JSON_Object);
    // Counts only the eight top-level members; members of "inner" and of the objects inside
    // "items" are not included.
    EXPECT_EQ(root->count, 8u);

    EXPECT_EQ(to_std(json_get_member_string(root, "name")), "Fennick");
    EXPECT_EQ(json_get_member_int(root, "count"), 42);
    // The same number answers both the int and the unsigned 64-bit getters.
    EXPECT_EQ(json_get_member_ull(root, "count"), 42u);
    // 0.25 is exact in binary, so an exact float comparison is sound here.
    EXPECT_EQ(json_get_member_float(root, "ratio"), 0.25f);
    EXPECT_TRUE(json_get_member_bool(root, "on"));
    EXPECT_FALSE(json_get_member_bool(root, "off"));
    // A member whose value is null still counts as present; only its type tells it apart.
    ASSERT_TRUE(json_has_member(root, "nothing"));
    EXPECT_EQ(json_get_member(root, "nothing")->type, JSON_Null);
    EXPECT_FALSE(json_has_member(root, "missing"));
    EXPECT_FALSE(json_has_member(root, "Name")) << "names compare exactly";

    const json_object_t* inner = json_get_member_object(root, "inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(json_get_member_int(inner, "depth"), 2);
    const json_array_t* list = json_get_member_array(inner, "list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(json_get_num_elements(list), 3u);
    // The elements 1, 2, 3 sit at indices 0 to 2, so index n holds n + 1.
    for (uint32_t n = 0; n < 3; ++n)
        EXPECT_EQ(json_number_to_ll(json_get_element(list, n)), int64_t(n + 1));
    // An index equal to the count is past the end and gives null.
    EXPECT_EQ(json_get_element(list, 3), nullptr);

    const json_array_t* items = json_get_member_array(root, "items");
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(json_get_num_elements(items), 4u);
    EXPECT_EQ(to_std(json_get_element_string(items, 0)), "a");
    // The object getter checks the element's type: element 0 is the string "a", so it gives null.
    EXPECT_EQ(json_get_element_object(items, 0), nullptr);
    const json_object_t* x = json_get_element_object(items, 1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(json_get_member_int(x, "x"), 7);
    // An empty array is still an element of type JSON_Array with zero elements, and the object
    // getter turns it down.
    EXPECT_EQ(json_get_element(items, 2)->type, JSON_Array);
    EXPECT_EQ(json_get_num_elements(json_get_element(items, 2)), 0u);
    EXPECT_EQ(json_get_element_object(items, 2), nullptr);
    // The `{}` at index 3 is a real object with no members, not a null.
    const json_object_t* empty = json_get_element_object(items, 3);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0u);
    EXPECT_EQ(json_get_member(empty, "x"), nullptr);
    // A successful load writes no parse-failure message to the log.
    EXPECT_FALSE(captured_log.Contains("JSON parse failed"));
}

TEST_F(JsonReader, LoadsEmptyRootsAndIgnoresTextAfterTheRoot) {
    // An empty object is a valid root with zero members.
    ASSERT_TRUE(load("{}"));
    ASSERT_NE(json_get_root_object(reader), nullptr);
    EXPECT_EQ(json_get_root_object(reader)->count, 0u);

    // Whitespace around an array root is accepted; the object root getter gives null because the
    // root is an array.
    ASSERT_TRUE(load(" [ ] "));
    ASSERT_NE(json_get_root(reader), nullptr);
    EXPECT_EQ(json_get_root(reader)->type, JSON_Array);
    EXPECT_EQ(json_get_num_elements(json_get_root(reader)), 0u);
    EXPECT_EQ(json_get_root_object(reader), nullptr);

    // Parsing stops once the root closes, so the unbalanced brackets after it are never examined.
    ASSERT_TRUE(load("{\"a\": 1} trailing } ] garbage {"));
    EXPECT_EQ(json_get_member_int(json_get_root_object(reader), "a"), 1);
    // The second ']' comes after the root has closed and is ignored, leaving one element.
    ASSERT_TRUE(load("[1]]"));
    EXPECT_EQ(json_get_num_elements(json_get_root(reader)), 1u);
}

TEST_F(JsonReader, KeepsStringTextExactlyAsWritten) {
    struct Case {
        const char* name;
        const char* json; // the quoted string as it appears in the document
        const char* text; // what the getter returns
    } cases[] = {
        {"plain", R"("hello")", "hello"},
        {"empty", R"("")", ""},
        {"escaped quote keeps both characters", R"("a\"b")", R"(a\"b)"},
        {"escaped quote at the end", R"("end\"")", R"(end\")"},
        {"paired backslashes end before the quote", R"("dir\\")", R"(dir\\)"},
        {"escapes are not decoded", R"("line\nnext\t\u00e9\/")", R"(line\nnext\t\u00e9\/)"},
        {"structural characters inside", R"("{a, b]: c}")", "{a, b]: c}"},
        {"utf-8 passes through", "\"caf\xC3\xA9 \xE2\x82\xAC\"", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"raw tab and newline", "\"a\tb\nc\"", "a\tb\nc"},
    };
    // Each string is tried both as a member followed by another member and as the only array
    // element, so a string that ended at the wrong quote would break the next member or the
    // closing ']'.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For "escaped quote at the end" this builds {"s": "end\"", "after": 5}: the \" does not
        // close the string, the next quote does, and the getter returns end\".
        const std::string text = std::string("{\"s\": ") + c.json + ", \"after\": 5}";
        ASSERT_TRUE(load(text));
        const json_object_t* root = json_get_root_object(reader);
        ASSERT_TRUE(json_has_member(root, "s"));
        EXPECT_EQ(json_get_member(root, "s")->type, JSON_String);
        // The getter returns the raw text between the quotes, with backslash sequences left in
        // place rather than decoded.
        EXPECT_EQ(to_std(json_get_member_string(root, "s")), c.text);
        // "after" reading 5 shows the scan resumed at the right character once the string closed.
        EXPECT_EQ(json_get_member_int(root, "after"), 5);

        // Same string as the only element, so the character after the closing quote is ']' instead
        // of ','.
        const std::string array = std::string("[") + c.json + "]";
        ASSERT_TRUE(load(array));
        EXPECT_EQ(to_std(json_get_element_string(json_get_root(reader), 0)), c.text);
    }
}

TEST_F(JsonReader, AcceptsBareAndQuotedMemberNames) {
    // Bare names may hold letters, digits and underscores, may start with a digit, and may have a
    // space before the colon; a dash in a bare name is rejected in the failure cases.
    ASSERT_TRUE(load("{camera_1: 5, \"quoted name\": 6, _: 7, 9lives : 8, ALL_CAPS:9}"));
    const json_object_t* root = json_get_root_object(reader);
    ASSERT_NE(root, nullptr);
    // The quoted name containing a space counts as one member like the bare ones.
    EXPECT_EQ(root->count, 5u);
    EXPECT_EQ(json_get_member_int(root, "camera_1"), 5);
    EXPECT_EQ(json_get_member_int(root, "quoted name"), 6);
    EXPECT_EQ(json_get_member_int(root, "_"), 7);
    EXPECT_EQ(json_get_member_int(root, "9lives"), 8);
    EXPECT_EQ(json_get_member_int(root, "ALL_CAPS"), 9);
}

TEST_F(JsonReader, DuplicateNameGivesTheFirstMember) {
    // The bare name a: 4 is the same name as "a", so three of the four members share it.
    ASSERT_TRUE(load("{\"a\": 1, \"b\": 2, \"a\": 3, a: 4}"));
    const json_object_t* root = json_get_root_object(reader);
    // Lookup returns the first member in document order with a matching name, so the later 3 and 4
    // are never reached by name.
    EXPECT_EQ(json_get_member_int(root, "a"), 1);
    EXPECT_EQ(json_get_member_int(root, "b"), 2);
    // Duplicates are all kept, so the count is 4, not 2.
    EXPECT_EQ(root->count, 4u);
}

TEST_F(JsonReader, GettersReturnDefaultsForMissingOrOtherTypes) {
    // The string "5" and the string "true" look like a number and a bool but are strings, so the
    // number and bool getters must not read them.
    ASSERT_TRUE(load("{\"s\": \"5\", \"t\": \"true\", \"n\": 5, \"b\": true, \"z\": null, "
                     "\"o\": {\"a\": 1}, \"a\": [1]}"));
    const json_object_t* root = json_get_root_object(reader);
    ASSERT_NE(root, nullptr);

    // Every getter against every member of another type, and against a missing one.
    struct Case {
        const char* name;
        const char* member;
        // Each flag is true for the getter whose type matches the member; every other getter must
        // return its default for that member.
        bool string, boolean, number, object, array; // the getters that may answer
    } cases[] = {
        {"string", "s", true, false, false, false, false},
        {"string that looks like a bool", "t", true, false, false, false, false},
        {"number", "n", false, false, true, false, false},
        {"true", "b", false, true, false, false, false},
        {"null", "z", false, false, false, false, false},
        {"object", "o", false, false, false, true, false},
        {"array", "a", false, false, false, false, true},
        {"missing", "missing", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.string) {
            // For a string getter the default is a view of length zero.
            EXPECT_EQ(json_get_member_string(root, c.member).length, 0u);
        }
        if (!c.boolean) {
            // The bool default is false, so this also covers the member holding true when
            // c.boolean is set.
            EXPECT_FALSE(json_get_member_bool(root, c.member));
        }
        if (!c.number) {
            // The int, unsigned 64-bit and float getters all give zero for a non-number or a
            // missing member.
            EXPECT_EQ(json_get_member_int(root, c.member), 0);
            EXPECT_EQ(json_get_member_ull(root, c.member), 0u);
            EXPECT_EQ(json_get_member_float(root, c.member), 0.0f);
        }
        if (!c.object) {
            EXPECT_EQ(json_get_member_object(root, c.member), nullptr);
        }
        if (!c.array) {
            EXPECT_EQ(json_get_member_array(root, c.member), nullptr);
        }
    }
    // The empty view is never a null pointer.
    EXPECT_NE(json_get_member_string(root, "n").text, nullptr);

    // A null object or array answers every accessor with its default.
    EXPECT_FALSE(json_has_member(nullptr, "s"));
    // Calling through a null object or array is accepted by every getter here, so chains like
    // json_get_member_int(json_get_root_object(...), ...) give defaults after a failed load.
    EXPECT_EQ(json_get_member(nullptr, "s"), nullptr);
    EXPECT_EQ(json_get_member_string(nullptr, "s").length, 0u);
    EXPECT_FALSE(json_get_member_bool(nullptr, "b"));
    EXPECT_EQ(json_get_member_int(nullptr, "n"), 0);
    EXPECT_EQ(json_get_member_ull(nullptr, "n"), 0u);
    EXPECT_EQ(json_get_member_float(nullptr, "n"), 0.0f);
    EXPECT_EQ(json_get_member_object(nullptr, "o"), nullptr);
    EXPECT_EQ(json_get_member_array(nullptr, "a"), nullptr);
    EXPECT_EQ(json_get_num_elements(nullptr), 0u);
    EXPECT_EQ(json_get_element(nullptr, 0), nullptr);
    EXPECT_EQ(json_get_element_string(nullptr, 0).length, 0u);
    EXPECT_EQ(json_get_element_object(nullptr, 0), nullptr);
    // The number converters also take null and answer zero.
    EXPECT_EQ(json_number_to_ll(nullptr), 0);
    EXPECT_EQ(json_number_to_double(nullptr), 0.0);
}

TEST_F(JsonReader, ReadsNumbersIntoEveryGetter) {
    const int32_t imax = std::numeric_limits<int32_t>::max();
    const int32_t imin = std::numeric_limits<int32_t>::min();
    const uint64_t umax = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        const char* json;
        // as_double is the parsed value; as_int truncates toward zero and clamps to int32; as_ull
        // clamps negatives to 0 and large values to the uint64 maximum; as_ll clamps to the int64
        // range.
        double as_double;
        int32_t as_int;
        uint64_t as_ull;
        int64_t as_ll;
    } cases[] = {
        {"zero", "0", 0.0, 0, 0, 0},
        {"negative zero", "-0", 0.0, 0, 0, 0},
        {"fraction truncates", "1.05", 1.05, 1, 1, 1},
        {"negative fraction truncates toward zero", "-0.5", -0.5, 0, 0, 0},
        {"negative fraction beyond one", "-2.75", -2.75, -2, 0, -2},
        {"exponent", "2e3", 2000.0, 2000, 2000, 2000},
        {"capital exponent with sign", "2E+3", 2000.0, 2000, 2000, 2000},
        {"negative exponent", "25e-1", 2.5, 2, 2, 2},
        {"fraction and exponent", "1.5e2", 150.0, 150, 150, 150},
        {"negative integer", "-7", -7.0, -7, 0, -7},
        {"int32 maximum", "2147483647", 2147483647.0, imax, 2147483647u, 2147483647},
        {"above int32 clamps", "3000000000", 3e9, imax, 3000000000u, 3000000000},
        {"below int32 clamps", "-3000000000", -3e9, imin, 0, -3000000000},
        {"int64 maximum", "9223372036854775807", 9223372036854775807.0, imax, 9223372036854775807u,
         std::numeric_limits<int64_t>::max()},
        {"int64 minimum", "-9223372036854775808", -9223372036854775808.0, imin, 0,
         std::numeric_limits<int64_t>::min()},
        {"uint64 maximum", "18446744073709551615", 18446744073709551615.0, imax, umax,
         std::numeric_limits<int64_t>::max()},
        {"huge exponent clamps", "1e30", 1e30, imax, umax, std::numeric_limits<int64_t>::max()},
        {"huge negative exponent clamps", "-1e30", -1e30, imin, 0,
         std::numeric_limits<int64_t>::min()},
        {"long fraction is not an overflow", "1.000000000000000000000000000001", 1.0, 1, 1, 1},
    };
    // Each number becomes the only member "v" of an object, because a bare number is not accepted
    // as a root.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string("{\"v\": ") + c.json + "}";
        ASSERT_TRUE(load(text));
        const json_object_t* root = json_get_root_object(reader);
        const json_value_t* value = json_get_member(root, "v");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, JSON_Number);
        // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, so the parsed
        // value need not match the compiler's literal bit for bit, as with 1.05.
        EXPECT_DOUBLE_EQ(json_number_to_double(value), c.as_double);
        // The float getter is compared exactly against the expected double narrowed to float; for
        // "1.05" that is the float nearest 1.05.
        EXPECT_EQ(json_get_member_float(root, "v"), static_cast<float>(c.as_double));
        // Worked clamp: "3000000000" is above 2147483647, so the int getter gives INT32_MAX while
        // the unsigned getter gives 3000000000 unchanged.
        EXPECT_EQ(json_get_member_int(root, "v"), c.as_int);
        // Negative values such as "-7" and "-2.75" give 0 through the unsigned getter rather than
        // wrapping around.
        EXPECT_EQ(json_get_member_ull(root, "v"), c.as_ull);
        // "18446744073709551615" fits uint64 but not int64, so the signed 64-bit converter clamps
        // it to INT64_MAX.
        EXPECT_EQ(json_number_to_ll(value), c.as_ll);
    }
}

TEST_F(JsonReader, RejectsMalformedTextAndLogsThePlace) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty text", ""},
        {"whitespace only", " \t\r\n "},
        {"string root", "\"text\""},
        {"number root", "12"},
        {"literal root", "true"},
        {"form feed is not whitespace", "\f{}"},
        {"leading zero", "[012]"},
        {"leading zero in a member", "{\"a\": 00}"},
        {"minus without digits", "[-]"},
        {"plus sign", "[+1]"},
        {"dot without fraction digits", "[1.]"},
        {"leading dot", "[.5]"},
        {"exponent without digits", "[1e]"},
        {"exponent sign without digits", "[1e+]"},
        {"integer part beyond 64 bits", "[18446744073709551616]"},
        {"negative integer part beyond 64 bits", "[-99999999999999999999999]"},
        {"misspelt literal", "[tru]"},
        {"capitalised literal", "[True]"},
        {"literal run on", "[nullx]"},
        {"literal followed by a value", "[false 1]"},
        {"literal followed by a colon", "{\"a\": true: 1}"},
        {"literal cut short at the end", "[fals"},
        {"trailing comma in an object", "{\"a\": 1,}"},
        {"trailing comma in an array", "[1, 2,]"},
        {"trailing comma before whitespace", "[1, 2, \n]"},
        {"leading comma", "[,1]"},
        {"double comma", "[1,,2]"},
        {"missing comma", "[1 2]"},
        {"missing comma between members", "{\"a\": 1 \"b\": 2}"},
        {"missing colon", "{\"a\" 1}"},
        {"missing value", "{\"a\": }"},
        {"name without value at the end", "{\"a\""},
        {"bare name with a dash", "{a-b: 1}"},
        {"number as value without name", "{1}"},
        {"mismatched closing of an array", "[1}"},
        {"mismatched closing of an object", "{\"a\": 1]"},
        {"end inside an object", "{\"a\": 1"},
        {"end inside a nested array", "[1, [2]"},
        {"end inside a string", "{\"a\": \"abc"},
        {"end after an escaped quote", "[\"abc\\\"]"},
        {"end after a backslash", "[\"abc\\"},
        {"nesting one past the limit",
         std::string(JSON_MaxDepth + 1, '[') + std::string(JSON_MaxDepth + 1, ']')},
        {"objects nested past the limit",
         [] {
             std::string s;
             for (int i = 0; i <= JSON_MaxDepth; ++i)
                 s += "{\"a\": ";
             s += "1";
             s += std::string(JSON_MaxDepth + 1, '}');
             return s;
         }()},
        {"a hundred thousand open brackets", std::string(100000, '[')},
        {"a hundred thousand balanced brackets",
         std::string(100000, '[') + std::string(100000, ']')},
    };
    // Each case clears the log first, so the message found belongs to this load and not an earlier
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captured_log.Clear();
        // The cases include roots that are not containers, leading zeros, incomplete numbers and
        // literals, bad commas, colons and closings, text ending inside a container or string, and
        // nesting past JSON_MaxDepth.
        EXPECT_FALSE(load(c.text));
        // A failed load leaves the reader's root index at -1, which the root getters report as
        // null.
        EXPECT_EQ(reader.root, -1);
        EXPECT_EQ(json_get_root(reader), nullptr);
        EXPECT_EQ(json_get_root_object(reader), nullptr);
        // Only non-empty text is checked for the logged position.
        if (!c.text.empty()) {
            EXPECT_TRUE(captured_log.Contains("JSON parse failed at character "))
                << captured_log.Text();
        }
    }
}

TEST_F(JsonReader, AcceptsNestingUpToTheLimit) {
    // Exactly JSON_MaxDepth arrays around the number 1; one more level is rejected in the failure
    // cases.
    const std::string text =
        std::string(JSON_MaxDepth, '[') + "1" + std::string(JSON_MaxDepth, ']');
    ASSERT_TRUE(load(text));
    const json_value_t* value = json_get_root(reader);
    // Descends JSON_MaxDepth - 1 levels: with a depth of 3, "[[[1]]]" moves from the outer array
    // to the innermost one, whose element 0 is the number 1.
    for (int level = 1; level < JSON_MaxDepth; ++level) {
        ASSERT_NE(value, nullptr);
        ASSERT_EQ(json_get_num_elements(value), 1u);
        value = json_get_element(value, 0);
    }
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(json_number_to_ll(json_get_element(value, 0)), 1);
}

// Element n of a large array: a number, a string, an object or a nested array by turn,
// so that the elements of one array lie far apart in the reader's value table.
std::string large_element(uint32_t n) {
    // By n % 4: n = 8 gives 8, n = 9 gives "s9", n = 10 gives {"n": 10, "list": [10]}, n = 11
    // gives [11, ["s11"]].
    const std::string number = std::to_string(n);
    switch (n % 4) {
    case 0: return number;
    case 1: return "\"s" + number + "\"";
    case 2: return "{\"n\": " + number + ", \"list\": [" + number + "]}";
    default: return "[" + number + ", [\"s" + number + "\"]]";
    }
}

// Checks a value against what large_element(n) produced for the same n, following the same n % 4
// choice.
void expect_large_element(const json_value_t* value, uint32_t n) {
    SCOPED_TRACE("element " + std::to_string(n));
    ASSERT_NE(value, nullptr);
    // The expected string text "s<n>" is used by the string kind and by the nested array kind.
    const std::string text = "s" + std::to_string(n);
    switch (n % 4) {
    case 0: EXPECT_EQ(json_number_to_ll(value), int64_t(n)); break;
    case 1:
        ASSERT_EQ(value->type, JSON_String);
        EXPECT_EQ(to_std(value->text), text);
        break;
    case 2:
        ASSERT_EQ(value->type, JSON_Object);
        EXPECT_EQ(json_get_member_int(value, "n"), int32_t(n));
        EXPECT_EQ(json_number_to_ll(json_get_element(json_get_member_array(value, "list"), 0)),
                  int64_t(n));
        break;
    default:
        ASSERT_EQ(json_get_num_elements(value), 2u);
        EXPECT_EQ(json_number_to_ll(json_get_element(value, 0)), int64_t(n));
        EXPECT_EQ(to_std(json_get_element_string(json_get_element(value, 1), 0)), text);
    }
}

TEST_F(JsonReader, ReachesAnyElementOfALargeArrayByIndex) {
    // Elements of kinds 2 and 3 hold children of their own, so the values of the big array are
    // spread far apart.
    const uint32_t count = 250000;
    std::string text = "{\"before\": 1, \"list\": [";
    for (uint32_t n = 0; n < count; ++n)
        text += (n > 0 ? "," : "") + large_element(n);
    text += "], \"after\": 2}";
    ASSERT_TRUE(load(text));
    const json_object_t* root = json_get_root_object(reader);
    ASSERT_NE(root, nullptr);
    // The quarter million list elements are not members of the root; the root holds only "before",
    // "list" and "after".
    EXPECT_EQ(root->count, 3u);
    // "before" and "after" reading back shows the members on both sides of the huge array stay
    // reachable.
    EXPECT_EQ(json_get_member_int(root, "before"), 1);
    EXPECT_EQ(json_get_member_int(root, "after"), 2);
    const json_array_t* list = json_get_member_array(root, "list");
    ASSERT_EQ(json_get_num_elements(list), count);
    // Probes the first four, the four around the middle and the last four, so each place checks
    // all four element kinds.
    for (uint32_t n : {0u, 1u, 2u, 3u, count / 2 - 1, count / 2, count / 2 + 1, count / 2 + 2,
                       count - 4, count - 3, count - 2, count - 1})
        expect_large_element(json_get_element(list, n), n);
    // The stride 997 leaves remainder 1 when divided by 4, so successive probes at 0, 997, 1994,
    // 2991 cycle through all four element kinds.
    for (uint32_t n = 0; n < count; n += 997)
        expect_large_element(json_get_element(list, n), n);
    // The index equal to the count and the largest 32-bit index are both past the end and give
    // null.
    EXPECT_EQ(json_get_element(list, count), nullptr);
    EXPECT_EQ(json_get_element(list, UINT32_MAX), nullptr);
}

TEST_F(JsonReader, WalksEveryMemberAndElementOfNestedContainers) {
    // Member m<i> holds i % 9 arrays [i, j]: the children of every container are
    // interleaved with those of the containers inside it.
    const uint32_t members = 5000;
    std::string text = "{";
    for (uint32_t i = 0; i < members; ++i) {
        // Builds "m<i>": [ with a comma before every member but the first.
        text += (i > 0 ? ", \"m" : "\"m") + std::to_string(i) + "\": [";
        // Member m<i> holds i % 9 pairs: m10 becomes [[10, 0]], m8 holds eight pairs and m9 holds
        // none.
        for (uint32_t j = 0; j < i % 9; ++j)
            text += (j > 0 ? ", [" : "[") + std::to_string(i) + ", " + std::to_string(j) + "]";
        text += "]";
    }
    text += "}";
    ASSERT_TRUE(load(text));
    const json_object_t* root = json_get_root_object(reader);
    ASSERT_NE(root, nullptr);
    // Only the 5000 named members count; the pairs inside them do not.
    ASSERT_EQ(root->count, members);
    for (uint32_t i = 0; i < members; ++i) {
        // Members are looked up by name, so each lookup must skip the nested pairs of every
        // earlier member.
        const json_array_t* member = json_get_member_array(root, ("m" + std::to_string(i)).c_str());
        ASSERT_NE(member, nullptr) << "member m" << i;
        ASSERT_EQ(json_get_num_elements(member), i % 9) << "member m" << i;
        for (uint32_t j = 0; j < i % 9; ++j) {
            const json_array_t* pair = json_get_element(member, j);
            ASSERT_EQ(json_get_num_elements(pair), 2u) << "m" << i << "[" << j << "]";
            EXPECT_EQ(json_number_to_ll(json_get_element(pair, 0)), int64_t(i));
            EXPECT_EQ(json_number_to_ll(json_get_element(pair, 1)), int64_t(j));
        }
    }
    // Names run from m0 to m4999, so m5000 is absent.
    EXPECT_EQ(json_get_member(root, "m5000"), nullptr);
}

TEST_F(JsonReader, FailedLoadForgetsThePreviousDocument) {
    ASSERT_TRUE(load("{\"a\": 1}"));
    // The trailing comma makes this load fail, and the failure discards the earlier good document
    // instead of keeping it.
    EXPECT_FALSE(load("{\"a\": 2,}"));
    EXPECT_EQ(reader.root, -1);
    // The root getter now gives null, so the member getter answers its default of 0 instead of the
    // old 1.
    EXPECT_EQ(json_get_member_int(json_get_root_object(reader), "a"), 0);

    // The reader stays usable after a failure.
    ASSERT_TRUE(load("{\"a\": 3}"));
    EXPECT_EQ(json_get_member_int(json_get_root_object(reader), "a"), 3);
}

TEST_F(JsonReader, KeepsItsOwnCopyOfTheText) {
    std::string text = "{\"name\": \"first\", \"n\": 12.5, list: [\"x\"]}";
    ASSERT_TRUE(load(text));
    // Overwrites the caller's text after the load; the reads below still find the original values,
    // so the reader does not point into this string.
    std::fill(text.begin(), text.end(), '#');
    const json_object_t* root = json_get_root_object(reader);
    EXPECT_EQ(to_std(json_get_member_string(root, "name")), "first");
    // 12.5 is exact in binary, so the exact float comparison holds.
    EXPECT_EQ(json_get_member_float(root, "n"), 12.5f);
    EXPECT_EQ(to_std(json_get_element_string(json_get_member_array(root, "list"), 0)), "x");
}

TEST_F(JsonReader, ReleaseIsSafeTwiceAndAllowsReuse) {
    ASSERT_TRUE(load("[1, 2]"));
    // Releasing twice is accepted, and after release the root getter reports no document.
    json_release(reader);
    json_release(reader);
    EXPECT_EQ(json_get_root(reader), nullptr);
    // After a release the reader must be initialised again before another load.
    ASSERT_TRUE(json_initialise(reader));
    ASSERT_TRUE(load("[3]"));
    EXPECT_EQ(json_number_to_ll(json_get_element(json_get_root(reader), 0)), 3);
}

TEST_F(JsonReader, LoadsAFile) {
    const std::string path = folder + "/settings.json";
    // write_text writes the file fresh; the same path is overwritten with broken text further
    // down.
    write_text(path, "{ \"exposure\": 0.5, \"camera\": \"body\" }\n");
    filename_t file;
    filename_initialise(file);
    ASSERT_TRUE(filename_set(file, view(path)));
    EXPECT_TRUE(json_load(reader, file));
    const json_object_t* root = json_get_root_object(reader);
    EXPECT_EQ(json_get_member_float(root, "exposure"), 0.5f);
    EXPECT_EQ(to_std(json_get_member_string(root, "camera")), "body");

    ASSERT_TRUE(filename_set(file, view(folder + "/missing.json")));
    // A file that does not exist makes the load fail.
    EXPECT_FALSE(json_load(reader, file));

    write_text(path, "{ \"broken\": ");
    ASSERT_TRUE(filename_set(file, view(path)));
    // An object cut short after its first name fails the same way as in-memory text.
    EXPECT_FALSE(json_load(reader, file));
    filename_release(file);
}

TEST_F(JsonReader, ReadsNumbersTheSameUnderADecimalCommaLocale) {
    DecimalCommaLocale locale;
    if (!locale.active)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    // The parser must read '.' as the decimal point even though the process locale uses ','.
    ASSERT_TRUE(load("[1.5, -0.25, 2e3, 1.05]"));
    const json_array_t* root = json_get_root(reader);
    // 1.5 and -0.25 are exact in binary, so exact comparison holds; 1.05 is not, so it uses
    // EXPECT_DOUBLE_EQ.
    EXPECT_EQ(json_number_to_double(json_get_element(root, 0)), 1.5);
    EXPECT_EQ(json_number_to_double(json_get_element(root, 1)), -0.25);
    EXPECT_EQ(json_number_to_ll(json_get_element(root, 2)), 2000);
    EXPECT_DOUBLE_EQ(json_number_to_double(json_get_element(root, 3)), 1.05);
}

// ---------------------------------------------------------------------------------
// Writer

TEST_F(JsonWriter, LaysOutNestedBlocksExactly) {
    const std::string path = folder + "/layout.json";
    ASSERT_TRUE(write_document(path, [](json_writer_t& writer) {
        json_block_t root, list, item;
        // A null parent marks the top-level block, and its name is not written.
        json_begin_object(writer, nullptr, root, "", true);
        json_add_int(root, "a", 1);
        // Passing &root makes this block a member of root, written under the name "list" one level
        // deeper.
        json_begin_array(writer, &root, list, "list", true);
        // A single-line object inside a multi-line array is written on one line as "{ ... }" with
        // ", " between members.
        json_begin_object(writer, &list, item, "", false);
        json_add_bool(item, "x", true);
        json_add_string(item, "y", string_make("z"));
        // Blocks are ended innermost first: item, then list, then root.
        json_end_object(item);
        json_end_array(list);
        json_end_object(root);
    }));
    // No newline follows the final closing brace; a multi-line block puts its closing bracket on
    // its own line at the parent's indentation.
    EXPECT_EQ(read_text(path),
              "{\n  \"a\": 1,\n  \"list\": [\n    { \"x\": true, \"y\": \"z\" }\n  ]\n}");
}

TEST_F(JsonWriter, IndentsEachLevelByTwoMore) {
    const std::string path = folder + "/deep.json";
    ASSERT_TRUE(write_document(path, [](json_writer_t& writer) {
        json_block_t root, outer, inner, list, empty;
        json_begin_array(writer, nullptr, root, "", true);
        // Inside an array the given name is not written, as the expected text shows.
        json_begin_object(writer, &root, outer, "ignored inside an array", true);
        json_begin_object(writer, &outer, inner, "inner", true);
        json_add_null(inner, "n");
        json_add_int(inner, "m", -3);
        json_end_object(inner);
        // A single-line array inside a multi-line object stays on one line as "[ 1, 2 ]".
        json_begin_array(writer, &outer, list, "list", false);
        // Array values are added with an empty name.
        json_add_int(list, "", 1);
        json_add_int(list, "", 2);
        json_end_array(list);
        // An empty single-line object is written as "{ }".
        json_begin_object(writer, &outer, empty, "empty", false);
        json_end_object(empty);
        json_end_object(outer);
        // Added after outer is ended, so it follows the "}," line as the root array's second
        // element.
        json_add_bool(root, "", false);
        json_end_array(root);
    }));
    EXPECT_EQ(read_text(path), "[\n"
                               "  {\n"
                               "    \"inner\": {\n"
                               "      \"n\": null,\n"
                               "      \"m\": -3\n"
                               "    },\n"
                               "    \"list\": [ 1, 2 ],\n"
                               "    \"empty\": { }\n"
                               "  },\n"
                               "  false\n"
                               "]");
}

TEST_F(JsonWriter, WritesEmptyTopLevelBlocks) {
    struct Case {
        const char* name;
        bool array;
        bool multi_line;
        const char* expected;
    } cases[] = {
        {"multi-line object", false, true, "{\n}"},
        {"single-line object", false, false, "{ }"},
        {"multi-line array", true, true, "[\n]"},
        {"single-line array", true, false, "[ ]"},
    };
    // Every case writes to the same path, replacing the previous case's file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/empty.json";
        // The single-line form puts a space between the brackets, while the multi-line form puts a
        // newline there.
        ASSERT_TRUE(write_document(path, [&c](json_writer_t& writer) {
            json_block_t root;
            if (c.array) {
                json_begin_array(writer, nullptr, root, "", c.multi_line);
                json_end_array(root);
            } else {
                json_begin_object(writer, nullptr, root, "", c.multi_line);
                json_end_object(root);
            }
        }));
        EXPECT_EQ(read_text(path), c.expected);
    }
}

TEST_F(JsonWriter, FormatsNumbersBooleansAndNull) {
    const std::string path = folder + "/values.json";
    ASSERT_TRUE(write_document(path, [](json_writer_t& writer) {
        json_block_t root;
        json_begin_object(writer, nullptr, root, "", false);
        // The integer extremes are written in full: INT32_MIN, UINT32_MAX and UINT64_MAX.
        json_add_int(root, "i", std::numeric_limits<int32_t>::min());
        json_add_uint(root, "u", std::numeric_limits<uint32_t>::max());
        json_add_ull(root, "q", std::numeric_limits<uint64_t>::max());
        // Floats are written with six digits after the point, so 0.1f appears as 0.100000.
        json_add_float(root, "f", 0.1f);
        json_add_float(root, "g", -1234.5f);
        // NaN and both infinities are written as null, since JSON has no number for them.
        json_add_float(root, "nan", std::nanf(""));
        json_add_float(root, "inf", std::numeric_limits<float>::infinity());
        json_add_float(root, "ninf", -std::numeric_limits<float>::infinity());
        json_add_bool(root, "t", true);
        json_add_bool(root, "b", false);
        json_add_null(root, "z");
        json_end_object(root);
    }));
    const std::string text = read_text(path);
    EXPECT_EQ(text, "{ \"i\": -2147483648, \"u\": 4294967295, \"q\": 18446744073709551615, "
                    "\"f\": 0.100000, \"g\": -1234.500000, \"nan\": null, \"inf\": null, "
                    "\"ninf\": null, \"t\": true, \"b\": false, \"z\": null }");

    // What was written reads back.
    ASSERT_TRUE(load(text));
    const json_object_t* root = json_get_root_object(reader);
    EXPECT_EQ(json_get_member_int(root, "i"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(json_get_member_ull(root, "u"), 4294967295u);
    EXPECT_EQ(json_get_member_ull(root, "q"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(json_get_member_float(root, "f"), 0.1f);
    EXPECT_EQ(json_get_member_float(root, "g"), -1234.5f);
    // The NaN member comes back as a null value, not as a number.
    EXPECT_EQ(json_get_member(root, "nan")->type, JSON_Null);
    EXPECT_TRUE(json_get_member_bool(root, "t"));
}

TEST_F(JsonWriter, WritesFloatsWithADotUnderADecimalCommaLocale) {
    DecimalCommaLocale locale;
    if (!locale.active)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    const std::string path = folder + "/locale.json";
    ASSERT_TRUE(write_document(path, [](json_writer_t& writer) {
        json_block_t root;
        // A single-line array, so the elements are written with ", " between them.
        json_begin_array(writer, nullptr, root, "", false);
        json_add_float(root, "", 1.5f);
        json_add_float(root, "", 0.1f);
        // json_write adds raw formatted text, including its own ", " separator; under the comma
        // locale it still writes 2.25 with a dot.
        json_write(writer, ", %.2f", 2.25);
        json_end_array(root);
    }));
    const std::string text = read_text(path);
    // All three numbers use '.', so the text stays valid JSON and reads back as three elements.
    EXPECT_EQ(text, "[ 1.500000, 0.100000, 2.25 ]");
    ASSERT_TRUE(load(text));
    const json_array_t* root = json_get_root(reader);
    ASSERT_EQ(json_get_num_elements(root), 3u);
    // Element 1 narrowed to float equals 0.1f, so the value survives the round trip under the
    // comma locale.
    EXPECT_EQ(static_cast<float>(json_number_to_double(json_get_element(root, 1))), 0.1f);
}

TEST_F(JsonWriter, WritesStringsThatAlwaysReadBack) {
    struct Case {
        const char* name;
        const char* value;
        // Quotes that are not already escaped gain a backslash, an unpaired trailing backslash is
        // doubled, and other backslashes are kept, so the reader's raw text equals `written`
        // rather than `value`.
        const char* written; // between the quotes in the file, and what reads back
    } cases[] = {
        {"plain", "plain text", "plain text"},
        {"empty", "", ""},
        {"inner backslashes", R"(C:\dir\name)", R"(C:\dir\name)"},
        {"paired trailing backslashes", R"(dir\\)", R"(dir\\)"},
        {"escape sequences", R"(a\nb\t)", R"(a\nb\t)"},
        {"utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"quotes get a backslash", R"(say "hi")", R"(say \"hi\")"},
        {"quote at the start", R"("x)", R"(\"x)"},
        {"quote at the end", R"(x")", R"(x\")"},
        {"escaped quote stays", R"(a\"b)", R"(a\"b)"},
        {"quote after paired backslashes", R"(a\\"b)", R"(a\\\"b)"},
        {"unpaired trailing backslash doubled", R"(dir\)", R"(dir\\)"},
        {"three trailing backslashes", R"(x\\\)", R"(x\\\\)"},
        {"lone backslash", R"(\)", R"(\\)"},
    };
    // Each case also adds "after", which reads back only if the string closed at the right quote.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/strings.json";
        ASSERT_TRUE(write_document(path, [&c](json_writer_t& writer) {
            json_block_t root;
            json_begin_object(writer, nullptr, root, "", false);
            json_add_string(root, "s", string_make(c.value));
            json_add_int(root, "after", 1);
            json_end_object(root);
        }));
        const std::string text = read_text(path);
        // The whole file is compared, so any escaping beyond the listed rule would show up here.
        EXPECT_EQ(text, std::string("{ \"s\": \"") + c.written + "\", \"after\": 1 }");
        ASSERT_TRUE(load(text));
        const json_object_t* root = json_get_root_object(reader);
        EXPECT_EQ(to_std(json_get_member_string(root, "s")), c.written);
        EXPECT_EQ(json_get_member_int(root, "after"), 1);
    }
}

TEST_F(JsonWriter, ReplacesTheTargetOnlyWhenClosed) {
    const std::string path = folder + "/settings.json";
    write_text(path, "old");

    filename_t file;
    filename_initialise(file);
    ASSERT_TRUE(filename_set(file, view(path)));
    json_writer_t writer;
    json_clear(writer);
    EXPECT_FALSE(json_is_open(writer));
    ASSERT_TRUE(json_open(writer, file));
    EXPECT_TRUE(json_is_open(writer));
    // A second open on an open writer fails; the first stays open, as the later close shows.
    EXPECT_FALSE(json_open(writer, file)) << "a writer opens one file at a time";

    json_block_t root;
    json_begin_object(writer, nullptr, root, "", false);
    json_add_int(root, "v", 2);
    json_end_object(root);
    // The data written so far goes to another file, so the target still holds its old text.
    EXPECT_EQ(read_text(path), "old") << "the target changes only on close";
    EXPECT_EQ(list_folder(folder).size(), 2u) << "the temporary file sits beside the target";

    // After a successful close the target holds the new document and no other file remains in the
    // folder.
    EXPECT_TRUE(json_close(writer));
    EXPECT_FALSE(json_is_open(writer));
    EXPECT_EQ(read_text(path), "{ \"v\": 2 }");
    EXPECT_EQ(list_folder(folder), std::set<std::string>{"settings.json"});
    json_write(writer, "after close"); // ignored when closed
    EXPECT_EQ(read_text(path), "{ \"v\": 2 }");
    filename_release(file);
}

TEST_F(JsonWriter, AbandonLeavesTheOldFile) {
    const std::string path = folder + "/settings.json";
    write_text(path, "{ \"old\": true }");
    filename_t file;
    filename_initialise(file);
    ASSERT_TRUE(filename_set(file, view(path)));
    json_writer_t writer;
    json_clear(writer);
    ASSERT_TRUE(json_open(writer, file));
    json_block_t root;
    json_begin_object(writer, nullptr, root, "", true);
    json_add_int(root, "new", 1);
    json_end_object(root);
    // Abandoning closes the writer without replacing the target and removes the file it was
    // writing.
    json_abandon(writer);
    EXPECT_FALSE(json_is_open(writer));
    EXPECT_EQ(read_text(path), "{ \"old\": true }");
    EXPECT_EQ(list_folder(folder), std::set<std::string>{"settings.json"});

    // The writer can be opened again afterwards.
    ASSERT_TRUE(json_open(writer, file));
    // Raw text without any blocks is enough to make a file.
    json_write(writer, "[]");
    EXPECT_TRUE(json_close(writer));
    EXPECT_EQ(read_text(path), "[]");
    filename_release(file);
}

TEST_F(JsonWriter, CreatesANewFile) {
    const std::string path = folder + "/new.json";
    // json_write takes a printf-style format, so "[%d]" with 7 writes [7]; the target did not
    // exist before.
    ASSERT_TRUE(write_document(path, [](json_writer_t& writer) { json_write(writer, "[%d]", 7); }));
    EXPECT_EQ(read_text(path), "[7]");
    EXPECT_EQ(list_folder(folder), std::set<std::string>{"new.json"});
}

TEST_F(JsonWriter, WritesATargetWithTheLongestName) {
    // NAME_MAX - 5 characters plus the five of ".json" give a name of exactly NAME_MAX characters,
    // the longest the limit allows.
    const std::string name = std::string(NAME_MAX - 5, 'n') + ".json";
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(write_document(path, [](json_writer_t& writer) { json_write(writer, "[]"); }));
    EXPECT_EQ(read_text(path), "[]");
    // The write succeeds and leaves only the target, even though its name is already as long as
    // the limit allows.
    EXPECT_EQ(list_folder(folder), std::set<std::string>{name});
}

TEST_F(JsonWriter, OpenFailsInAMissingFolder) {
    filename_t file;
    filename_initialise(file);
    ASSERT_TRUE(filename_set(file, view(folder + "/missing/settings.json")));
    json_writer_t writer;
    json_clear(writer);
    // Opening fails when the target's folder does not exist, and the writer stays closed.
    EXPECT_FALSE(json_open(writer, file));
    EXPECT_FALSE(json_is_open(writer));
    // Writing and closing a writer that never opened are both handled: the write is ignored and
    // close returns false.
    json_write(writer, "ignored");
    EXPECT_FALSE(json_close(writer));
    EXPECT_TRUE(list_folder(folder).empty());
    filename_release(file);
}

TEST_F(JsonWriter, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
    // A directory under the target's name cannot be replaced by a file.
    const std::string path = folder + "/settings.json";
    // A directory now stands where the target file would go; the file written inside it keeps it
    // non-empty.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    write_text(path + "/keep", "inside");
    // Closing cannot put a file over the directory, so write_document returns false.
    EXPECT_FALSE(write_document(path, [](json_writer_t& writer) { json_write(writer, "{}"); }));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(read_text(path + "/keep"), "inside");
    // The folder holds only the directory afterwards, with no leftover file from the failed write.
    EXPECT_EQ(list_folder(folder), std::set<std::string>{"settings.json"});
}

TEST_F(JsonWriter, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    const std::string path = folder + "/settings.json";
    write_text(path, "old");
    const std::string long_text(200, 'x');

    // The helper's limit of 4096 bytes is far below the 500 strings of 200 characters written
    // below.
    FileSizeLimit limit(4096);
    // The test stops if the limit cannot be put in place.
    ASSERT_TRUE(limit.active);
    const bool written = write_document(path, [&long_text](json_writer_t& writer) {
        json_block_t root;
        json_begin_array(writer, nullptr, root, "", true);
        for (int i = 0; i < 500; ++i) // 100 KB, far past the limit
            json_add_string(root, "", view(long_text));
        json_end_array(root);
    });
    // The limit is restored before the checks, so reading files and removing the folder are not
    // held to it.
    limit.restore();

    // The failed writes make json_close report failure, and the old target and the folder listing
    // stay as they were.
    EXPECT_FALSE(written);
    EXPECT_EQ(read_text(path), "old");
    EXPECT_EQ(list_folder(folder), std::set<std::string>{"settings.json"});
}

} // namespace
