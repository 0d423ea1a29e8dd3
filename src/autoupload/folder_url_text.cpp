/*
 * Converts between a folder path and its stored file URL text. folderURLText percent-encodes every
 * byte outside the path characters and ends the text with "/". pathFromFileURLText checks the
 * scheme and host, decodes the escapes, normalizes the path and drops the trailing slash.
 */
#include "autoupload/folder_url_text.h"

namespace tolvane {

namespace {

bool isPathCharacter(unsigned char c) {
    // Unreserved characters, the sub-delimiters, ":", "@" and "/".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}

// Returns -1 for any character that is not a hex digit, which the decoder treats as a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string folderURLText(const std::filesystem::path& folder) {
    static const char* digits = "0123456789ABCDEF";
    std::string path = folder.lexically_normal().string();
    if (path.empty() || path.back() != '/') path += '/';
    std::string text = "file://";
    for (unsigned char c : path) {
        if (isPathCharacter(c)) {
            text += static_cast<char>(c);
        } else {
            // Each byte is split into two upper-case hex digits: a space (0x20) gives "%20", and
            // the unsigned byte 0xC3 gives "%C3".
            text += '%';
            text += digits[c >> 4];
            text += digits[c & 15];
        }
    }
    return text;
}

std::optional<std::filesystem::path> pathFromFileURLText(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != scheme[i]) return std::nullopt;
    }
    std::string_view rest = text.substr(scheme.size());
    if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(9);
    // Any other host, or a relative path, fails here because the rest must start with "/".
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    // A query or a fragment is refused, not silently dropped.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    // A raw NUL would end the path at the file system, naming another
    // folder than the text; refused like its escaped form.
    if (rest.find('\0') != std::string_view::npos) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // An escape needs two more characters: a "%4" at the end is refused.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hexValue(rest[i + 1]);
        const int low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char decoded = static_cast<char>(high * 16 + low);
        // "%00" is refused for the same reason as a raw NUL.
        if (decoded == '\0') return std::nullopt;
        path += decoded;
        i += 2;
    }
    std::filesystem::path result = std::filesystem::path(path).lexically_normal();
    // "/Photos/" becomes "/Photos": the folder is named without its slash.
    std::string normal = result.string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return std::filesystem::path(normal);
}

}  // namespace tolvane
