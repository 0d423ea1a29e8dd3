#pragma once
// The desktop's thumbnailers as they describe themselves: one
// "<name>.thumbnailer" key file each, in the "thumbnailers" folder of
// $XDG_DATA_HOME and of every $XDG_DATA_DIRS entry, whose
// [Thumbnailer Entry] group names the MIME types it pictures and the
// command (Exec, desktop-entry quoting, field codes %i %u %o %s %%). The
// command is turned into an argument vector here and run without a
// shell, so no file name is ever interpreted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct ThumbnailerEntry {
    std::string name;  // the file's name without ".thumbnailer"
    std::vector<std::string> execArguments;  // unquoted, field codes still in place
    std::string tryExec;
    std::vector<std::string> mimeTypes;
};

// The entry in a key file's text, or nothing when it has no usable Exec.
std::optional<ThumbnailerEntry> parseThumbnailerEntry(std::string_view keyFile, std::string name);

// Splits an Exec value (after the key file's own escapes) into arguments,
// honouring double quotes; nothing for an unterminated quote.
std::optional<std::vector<std::string>> splitExecLine(std::string_view exec);

struct ThumbnailerFields {
    std::string inputPath;
    std::string inputURI;
    std::string outputPath;
    int size = 0;
};

// The arguments with %i %u %o %s %% replaced; other field codes are dropped.
std::vector<std::string> expandExecArguments(const std::vector<std::string>& arguments, const ThumbnailerFields& fields);

// The thumbnailer folders in precedence order: $XDG_DATA_HOME, then each
// $XDG_DATA_DIRS entry (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> systemThumbnailerFolders();

// Every entry in `folders`; an entry earlier in the list hides a later one
// of the same name. Files that are not regular or are over 64 KiB are skipped.
std::vector<ThumbnailerEntry> loadThumbnailers(const std::vector<std::filesystem::path>& folders);

// The MIME type of a video file by its extension (case-insensitive), or empty.
std::string videoMimeTypeForPath(const std::filesystem::path& path);

}  // namespace tolvane
