/*
 * Turns the desktop's .thumbnailer key files into ThumbnailerEntry values. loadThumbnailers walks
 * the folders in order and reads each file through a size-capped read of regular files only.
 * parseThumbnailerEntry undoes the key file's escapes, then splitExecLine applies the
 * desktop-entry quoting to Exec. expandExecArguments fills in the field codes later, one argument
 * per element. videoMimeTypeForPath is a separate lookup by extension.
 */
#include "platform/thumbnails/thumbnailer_entry.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <set>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/app_paths.h"

namespace tolvane {

namespace {

constexpr std::size_t kMaxThumbnailerFileBytes = 64 * 1024;

// A trailing carriage return is stripped as well, so a file with CRLF line endings still matches
// "[Thumbnailer Entry]".
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The key file's escapes: \s \n \t \r \\ (others are kept for the Exec quoting).
std::string unescapedValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end is copied as is. Unknown escapes keep their backslash, so a
        // backslash-quote in Exec survives for splitExecLine, while \s has already become a space
        // before splitting.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default: out.push_back('\\'); out.push_back(value[i]); break;
        }
    }
    return out;
}

std::vector<std::string> splitList(std::string_view value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // Using <= lets a final item after the last ';' count. Blank items are dropped, so
    // "video/mp4;;video/webm;" gives two types.
    while (start <= value.size()) {
        auto end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        const auto item = trimmed(value.substr(start, end - start));
        if (!item.empty()) items.emplace_back(item);
        start = end + 1;
    }
    return items;
}

std::optional<std::string> readSmallRegularFile(const std::filesystem::path& file) {
    // O_NONBLOCK stops open from blocking when the path is a FIFO; such a file then fails the
    // S_ISREG check and yields nothing.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= off_t(kMaxThumbnailerFileBytes)) {
        // Reading up to one byte past the cap catches a file that grew after fstat. That file
        // fills kMaxThumbnailerFileBytes + 1 bytes and is refused below, and so is an empty file.
        text.resize(kMaxThumbnailerFileBytes + 1);
        std::size_t filled = 0;
        while (filled < text.size()) {
            const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
            if (got <= 0) break;
            filled += std::size_t(got);
        }
        text.resize(filled);
    }
    ::close(fd);
    if (text.empty() || text.size() > kMaxThumbnailerFileBytes) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::vector<std::string>> splitExecLine(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Inside double quotes, a backslash escapes only the double quote, backquote, dollar sign
        // and backslash; before any other character it is kept. Outside quotes, a backslash is not
        // special.
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                current.push_back(exec[++i]);
            } else {
                current.push_back(c);
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument) arguments.push_back(std::exchange(current, {}));
            inArgument = false;
        } else if (c == '"') {
            // A quote also starts an argument, so "" yields one empty argument. Quoted text joins
            // the letters next to it, so a"b c" becomes the single argument ab c.
            quoted = inArgument = true;
        } else {
            current.push_back(c);
            inArgument = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

std::optional<ThumbnailerEntry> parseThumbnailerEntry(std::string_view keyFile, std::string name) {
    ThumbnailerEntry entry;
    entry.name = std::move(name);
    bool inGroup = false;
    std::optional<std::vector<std::string>> arguments;
    std::size_t start = 0;
    while (start < keyFile.size()) {
        auto end = keyFile.find('\n', start);
        if (end == std::string_view::npos) end = keyFile.size();
        const auto line = trimmed(keyFile.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[Thumbnailer Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos) continue;
        const auto key = trimmed(line.substr(0, equals));
        const std::string value = unescapedValue(trimmed(line.substr(equals + 1)));
        // A repeated key replaces the earlier one. A later Exec with an unterminated quote resets
        // `arguments` to nothing, which refuses the whole entry.
        if (key == "Exec") arguments = splitExecLine(value);
        else if (key == "TryExec") entry.tryExec = value;
        else if (key == "MimeType") entry.mimeTypes = splitList(value);
    }
    // TryExec is stored but not checked here.
    if (!arguments || arguments->empty() || entry.mimeTypes.empty()) return std::nullopt;
    entry.execArguments = std::move(*arguments);
    return entry;
}

std::vector<std::string> expandExecArguments(const std::vector<std::string>& arguments, const ThumbnailerFields& fields) {
    std::vector<std::string> expanded;
    for (const auto& argument : arguments) {
        std::string out;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            // A lone '%' at the end is kept. The inserted text stays inside one element whatever
            // spaces it has: "--size=%s" with size 256 gives "--size=256". An argument that held
            // only an unknown code becomes an empty string.
            if (argument[i] != '%' || i + 1 == argument.size()) {
                out.push_back(argument[i]);
                continue;
            }
            switch (argument[++i]) {
                case 'i': out += fields.inputPath; break;
                case 'u': out += fields.inputURI; break;
                case 'o': out += fields.outputPath; break;
                case 's': out += std::to_string(fields.size); break;
                case '%': out.push_back('%'); break;
                default: break;  // a code thumbnailers do not take
            }
        }
        expanded.push_back(std::move(out));
    }
    return expanded;
}

std::vector<std::filesystem::path> systemThumbnailerFolders() {
    std::vector<std::filesystem::path> folders{xdgDataHome() / "thumbnailers"};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An unset or empty XDG_DATA_DIRS falls back to the default. Empty and relative entries, such
    // as those from "::", are skipped.
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::filesystem::path dir = list.substr(start, end - start);
        if (dir.is_absolute()) folders.push_back(dir / "thumbnailers");
        start = end + 1;
    }
    return folders;
}

std::vector<ThumbnailerEntry> loadThumbnailers(const std::vector<std::filesystem::path>& folders) {
    std::vector<ThumbnailerEntry> entries;
    std::set<std::string> seen;
    for (const auto& folder : folders) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        // The error_code constructor reports a missing or unreadable folder through `error`, and
        // the loop then sees no items. Sorting gives a fixed order within each folder.
        for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
            if (item.path().extension() == ".thumbnailer") files.push_back(item.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const std::string name = file.stem().string();
            // The name is claimed before the file is read. An earlier file of that name therefore
            // hides later ones even when it is unreadable or has no usable entry.
            if (!seen.insert(name).second) continue;
            const auto text = readSmallRegularFile(file);
            if (!text) continue;
            if (auto entry = parseThumbnailerEntry(*text, name)) entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::string videoMimeTypeForPath(const std::filesystem::path& path) {
    static const std::map<std::string, std::string> types{
        {"3g2", "video/3gpp2"},   {"3gp", "video/3gpp"},       {"3gpp", "video/3gpp"},     {"avi", "video/x-msvideo"},
        {"flv", "video/x-flv"},   {"m2ts", "video/mp2t"},      {"m4v", "video/x-m4v"},     {"mkv", "video/x-matroska"},
        {"mov", "video/quicktime"}, {"mp4", "video/mp4"},      {"mpeg", "video/mpeg"},     {"mpg", "video/mpeg"},
        {"mts", "video/mp2t"},    {"ogv", "video/ogg"},        {"qt", "video/quicktime"},  {"webm", "video/webm"},
        {"wmv", "video/x-ms-wmv"},
    };
    std::string extension = path.extension().string();
    // extension() keeps the leading dot, so a size under 2 means no extension or a bare dot.
    // "Clip.MKV" becomes "mkv" and maps to video/x-matroska.
    if (extension.size() < 2) return {};
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto found = types.find(extension);
    return found == types.end() ? std::string() : found->second;
}

}  // namespace tolvane
