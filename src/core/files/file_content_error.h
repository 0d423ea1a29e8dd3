#pragma once
// Failures of reading a file's content that the operating system does not
// report as an errno of its own.

#include <string>
#include <system_error>

namespace tolvane {

enum class FileContentError {
    notRegularFile = 1,       // a directory, FIFO, device or socket
    changedWhileReading = 2,  // size or modification time moved during the read
    contentNotOfItsKind = 3,  // the content is not a picture or video, or a picture's first bytes on something else
    empty = 4,                // nothing in it: the service would refuse it after the transfer
    damaged = 5,              // a picture or video cut short or broken before anything in it can be shown or played
};

const std::error_category& fileContentErrorCategory();
std::error_code make_error_code(FileContentError error);

}  // namespace tolvane

template <>
struct std::is_error_code_enum<tolvane::FileContentError> : std::true_type {};
