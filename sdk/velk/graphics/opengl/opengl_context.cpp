// The OpenGL context's version, limits and capabilities.
#include "velk/graphics/opengl/opengl_context.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "velk/core/log.h"
#include "velk/core/stringbuffer.h"

namespace velk {

namespace {

// Stringizes each capability in OPENGL_CAPABILITIES order, so g_capability_names[i] is the OpenGL
// name of capability i, matching the enum built from the same list.
#define OPENGL_CAPABILITY_NAME(name) #name,
const char* const g_capability_names[CAPABILITY_Count] = {
    OPENGL_CAPABILITIES(OPENGL_CAPABILITY_NAME)};
#undef OPENGL_CAPABILITY_NAME

// One OpenGL version and the two flags set when the context reaches it; a version without a
// deprecated variant names its own flag twice, so the second store is harmless.
struct version_flag_t {
    int major, minor;
    opengl_capability_t flag, deprecated;
};

const version_flag_t g_version_flags[] = {
    {1, 0, CAPABILITY_GL_VERSION_1_0, CAPABILITY_GL_VERSION_1_0_DEPRECATED},
    {1, 1, CAPABILITY_GL_VERSION_1_1, CAPABILITY_GL_VERSION_1_1_DEPRECATED},
    {1, 2, CAPABILITY_GL_VERSION_1_2, CAPABILITY_GL_VERSION_1_2_DEPRECATED},
    {1, 3, CAPABILITY_GL_VERSION_1_3, CAPABILITY_GL_VERSION_1_3_DEPRECATED},
    {1, 4, CAPABILITY_GL_VERSION_1_4, CAPABILITY_GL_VERSION_1_4_DEPRECATED},
    {1, 5, CAPABILITY_GL_VERSION_1_5, CAPABILITY_GL_VERSION_1_5},
    {2, 0, CAPABILITY_GL_VERSION_2_0, CAPABILITY_GL_VERSION_2_0},
    {2, 1, CAPABILITY_GL_VERSION_2_1, CAPABILITY_GL_VERSION_2_1},
    {3, 0, CAPABILITY_GL_VERSION_3_0, CAPABILITY_GL_VERSION_3_0_DEPRECATED},
    {3, 1, CAPABILITY_GL_VERSION_3_1, CAPABILITY_GL_VERSION_3_1},
};

// glGetString can return null, for example on an error; the callers pass these strings to
// printf-style formatting and strstr, so null becomes an empty string.
const char* text_or_empty(const GLubyte* text) {
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

// Reads the two leading integers: "4.5 (Compatibility Profile)" gives 4 and 5, while "OpenGL ES
// 3.2" fails the scan. On failure major and minor are left as they were, so callers zero them
// first.
bool opengl_parse_version(const char* text, int& major, int& minor) {
    int a = 0, b = 0;
    if (text == nullptr || sscanf(text, "%d.%d", &a, &b) != 2 || a < 0 || b < 0)
        return false;
    major = a;
    minor = b;
    return true;
}

// Checks run from the highest major down: 3.3 gives TABLE_3_0, 2.1 gives TABLE_2_0, 1.4 gives
// TABLE_1_4 and 1.7 gives TABLE_1_5, while 1.2 or an unparsed 0.0 falls through to TABLE_1_1.
opengl_table_id_t opengl_choose_table(int major, int minor) {
    if (major >= 3)
        return TABLE_3_0;
    if (major == 2)
        return TABLE_2_0;
    if (major == 1 && minor == 4)
        return TABLE_1_4;
    if (major == 1 && minor >= 5)
        return TABLE_1_5;
    return TABLE_1_1;
}

bool opengl_has_extension(const char* extensions, const char* name) {
    size_t length = name != nullptr ? strlen(name) : 0;
    // An empty or null name never matches, and neither does anything in a null extension string.
    if (extensions == nullptr || length == 0)
        return false;
    // strstr also finds names that are prefixes of longer ones, so each hit is checked for
    // whitespace or the string end on both sides, and the search resumes one character later.
    // Example: in "GL_ARB_shadow_ambient GL_ARB_shadow", looking for "GL_ARB_shadow" first hits
    // the start but is followed by '_'; the second hit follows a space and ends at the terminator,
    // so the result is true.
    for (const char* at = strstr(extensions, name); at != nullptr; at = strstr(at + 1, name)) {
        bool starts = at == extensions || isspace(static_cast<unsigned char>(at[-1]));
        bool ends = at[length] == 0 || isspace(static_cast<unsigned char>(at[length]));
        if (starts && ends)
            return true;
    }
    return false;
}

void opengl_read_capabilities(bool (&flags)[CAPABILITY_Count], const char* extensions, int major,
                              int minor) {
    // Every flag is overwritten, version names included, so no value from an earlier context
    // survives.
    for (int i = 0; i < CAPABILITY_Count; ++i)
        flags[i] = opengl_has_extension(extensions, g_capability_names[i]);
    // Versions come from the parsed number, not from the string. For 2.1, every entry up to
    // GL_VERSION_2_1 is set, along with the 1.x deprecated flags, while 3.0 and 3.1 keep whatever
    // the extension scan gave.
    for (const version_flag_t& version : g_version_flags) {
        if (major > version.major || (major == version.major && minor >= version.minor)) {
            flags[version.flag] = true;
            flags[version.deprecated] = true;
        }
    }
}

int opengl_limit_texture_size(const char* renderer, int reported) {
    // Drivers reporting 4096 or less, or giving no renderer name, keep their value.
    if (reported <= 4096 || renderer == nullptr)
        return reported;
    bool intel = false, model = false;
    const char* at = renderer;
    // The renderer is split at spaces into lowercased words, and both words must appear whole.
    // "Intel HD Graphics 3000" with 8192 reported gives 4096, but "Intel(R) HD 3000" does not
    // match, because its first word is "intel(r)".
    while (*at != 0) {
        while (*at == ' ')
            ++at;
        char word[64];
        size_t length = 0;
        while (at[length] != 0 && at[length] != ' ') {
            // Characters past the buffer are still counted, so `at` skips the whole word; only the
            // stored copy is cut at 63 characters.
            if (length + 1 < sizeof(word))
                word[length] = char(tolower(static_cast<unsigned char>(at[length])));
            ++length;
        }
        word[length < sizeof(word) ? length : sizeof(word) - 1] = 0;
        intel = intel || strcmp(word, "intel") == 0;
        model = model || strcmp(word, "3000") == 0;
        at += length;
    }
    return intel && model ? 4096 : reported;
}

const char* OpenGLContext::GetCStr(int capability) {
    return capability >= 0 && capability < CAPABILITY_Count ? g_capability_names[capability] : "";
}

// Linear search by exact, case-sensitive name; a null or unknown name gives false.
bool OpenGLContext::GetCapability(const char* name) const {
    for (int i = 0; name != nullptr && i < CAPABILITY_Count; ++i)
        if (strcmp(name, g_capability_names[i]) == 0)
            return capabilities[i];
    return false;
}

bool OpenGLContext::GetCapability(opengl_capability_t capability) const {
    return capability >= 0 && capability < CAPABILITY_Count && capabilities[capability];
}

void* OpenGLContext::GetProc(const char* name) const { return opengl_get_proc(name); }

bool OpenGLContext::Validate() {
    // Needs the entry points loaded. Before QueryCapabilities, or after a failed load has reset
    // `gl`, this returns false without querying.
    if (gl.GetError == nullptr)
        return false;
    bool clean = true;
    // A lost context can report errors for ever; a bound keeps this loop finite.
    for (int i = 0; i < 32; ++i) {
        GLenum error = gl.GetError();
        if (error == GL_NO_ERROR)
            break;
        clean = false;
        switch (error) {
        case GL_INVALID_ENUM:
            log_writef(LEVEL_Warning, LOG_Graphics, "OpenGL Error: GL_INVALID_ENUM");
            break;
        case GL_INVALID_VALUE:
            log_writef(LEVEL_Warning, LOG_Graphics, "OpenGL Error: GL_INVALID_VALUE");
            break;
        case GL_INVALID_OPERATION:
            log_writef(LEVEL_Warning, LOG_Graphics, "OpenGL Error: GL_INVALID_OPERATION");
            break;
        case GL_STACK_OVERFLOW:
            log_writef(LEVEL_Warning, LOG_Graphics, "OpenGL Error: GL_STACK_OVERFLOW");
            break;
        case GL_STACK_UNDERFLOW:
            log_writef(LEVEL_Warning, LOG_Graphics, "OpenGL Error: GL_STACK_UNDERFLOW");
            break;
        case GL_OUT_OF_MEMORY:
            log_writef(LEVEL_Warning, LOG_Graphics, "OpenGL Error: GL_OUT_OF_MEMORY");
            break;
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            log_writef(LEVEL_Warning, LOG_Graphics,
                       "OpenGL Error: GL_INVALID_FRAMEBUFFER_OPERATION");
            break;
        default:
            log_writef(LEVEL_Warning, LOG_Graphics, "Invalid OpenGL error: %d", int(error));
            break;
        }
    }
    return clean;
}

bool OpenGLContext::QueryCapabilities() {
    // The entry points must load before any gl call. Errors left by earlier code are drained
    // first, so the final Validate reports only errors raised here.
    if (!opengl_functions_load(gl))
        return false;
    if (gl.GetError() != GL_NO_ERROR) {
        log_writef(LEVEL_Warning, LOG_Graphics, "OpenGL error occuring prior to usage");
        Validate();
    }
    const char* version = text_or_empty(gl.GetString(GL_VERSION));
    const char* renderer = text_or_empty(gl.GetString(GL_RENDERER));
    version_major = 0;
    version_minor = 0;
    // A version string that does not parse leaves 0.0, which skips the shader details below and
    // sets no version flags.
    opengl_parse_version(version, version_major, version_minor);
    GLint size = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &size);

    stringbuffer_t details;
    stringbuffer_initialise(details);
    stringbuffer_format(details,
                        "Driver details:\nOpenGL Vendor: %s\nOpenGL Renderer: %s\nOpenGL "
                        "Version: %s\nOpenGL Max Texture Size: %d",
                        text_or_empty(gl.GetString(GL_VENDOR)), renderer, version, int(size));
    // GL_SHADING_LANGUAGE_VERSION and GL_MAX_VERTEX_ATTRIBS exist only from OpenGL 2.0.
    if (version_major >= 2) {
        GLint attributes = 0;
        gl.GetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
        stringbuffer_appendf(
            details, "\nOpenGL Shader Version: %s\nOpenGL Shader Max Vertex Attribs: %d",
            text_or_empty(gl.GetString(GL_SHADING_LANGUAGE_VERSION)), int(attributes));
    }
    log_writef(LEVEL_Info, LOG_Graphics, "%s", details.view.text);

    max_texture_size = opengl_limit_texture_size(renderer, int(size));
    if (max_texture_size != int(size))
        log_writef(LEVEL_Warning, LOG_Graphics, "Forcing max texture size to %d", max_texture_size);

    // Core contexts of 3.0 and later list extensions one by one only; the compatibility
    // contexts this device asks for still give the whole string.
    const char* extensions = text_or_empty(gl.GetString(GL_EXTENSIONS));
    log_writef(LEVEL_Verbose, LOG_Graphics, "OpenGL Extensions: %s", extensions);
    opengl_read_capabilities(capabilities, extensions, version_major, version_minor);
    // The same buffer is reused for the list. Names starting GL_VERSION_ (the 11 characters
    // compared) are left out, so only extensions are listed.
    stringbuffer_set(details, string_make("Supported OpenGL extensions:"));
    for (int i = 0; i < CAPABILITY_Count; ++i)
        if (capabilities[i] && strncmp(g_capability_names[i], "GL_VERSION_", 11) != 0)
            stringbuffer_appendf(details, "\n%s", g_capability_names[i]);
    log_writef(LEVEL_Info, LOG_Graphics, "%s", details.view.text);
    stringbuffer_release(details);
    // The result tells whether any call above raised an OpenGL error.
    return Validate();
}

} // namespace velk
