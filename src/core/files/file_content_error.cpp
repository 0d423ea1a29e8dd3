/*
 * Gives FileContentError its own std::error_category, so these codes can travel in
 * std::system_error and be compared as std::error_code values. With is_error_code_enum,
 * make_error_code lets a FileContentError convert to an error_code implicitly.
 */
#include "core/files/file_content_error.h"

namespace tolvane {
namespace {

class FileContentErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "FileContentError"; }
    std::string message(int value) const override {
        switch (static_cast<FileContentError>(value)) {
            case FileContentError::notRegularFile: return "The item is not a regular file.";
            case FileContentError::changedWhileReading: return "The file changed while it was being read.";
            case FileContentError::contentNotOfItsKind:
                return "The file's content is not a picture or video.";
            case FileContentError::empty: return "The file is empty.";
            case FileContentError::damaged: return "The picture or video is damaged or cut short.";
        }
        // Reached only for a value outside the enum, such as 0 or 6.
        return "Unknown file content error.";
    }
};

}  // namespace

const std::error_category& fileContentErrorCategory() {
    // A single function-local static makes every code share one category object; error_code
    // equality compares categories by address.
    static const FileContentErrorCategory category;
    return category;
}

std::error_code make_error_code(FileContentError error) { return {static_cast<int>(error), fileContentErrorCategory()}; }

}  // namespace tolvane
