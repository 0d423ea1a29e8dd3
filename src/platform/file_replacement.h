#pragma once
// Replaces a file whole, from content that arrives piece by piece: the
// pieces go into a temporary file beside the target (mode 0600), and
// commit() flushes it to disk and renames it over the target. The target
// holds its old content or the new content whole, never a part; a
// replacement destroyed without a commit removes its temporary file. No
// folder is made.
//
//   FileReplacement replacement(target);
//   if (auto error = replacement.open()) ...;
//   replacement.write(data, size);  ...
//   if (auto error = replacement.commit()) ...;

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace tolvane {

class FileReplacement {
public:
    explicit FileReplacement(std::filesystem::path target);
    ~FileReplacement();  // removes the temporary file unless committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Makes the temporary file; an error for a target without a file name
    // or in a folder that cannot take it.
    std::error_code open();
    // Appends; the first error is kept and every later call fails with it.
    std::error_code write(const char* data, std::size_t size);
    // Flushes and renames over the target (the first write error, if any,
    // instead). Once only.
    std::error_code commit();
    // The temporary file, while there is one.
    const std::filesystem::path& temporaryPath() const { return temporary_; }

private:
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    std::error_code failure_;
};

}  // namespace tolvane
