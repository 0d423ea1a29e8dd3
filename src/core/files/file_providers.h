#pragma once
// How upload content reaches the upload transport without the transport
// knowing where the bytes come from: a provider of a file on disk, of bytes
// in memory, or of a file's MD5 digest. Each answers through a completion
// that receives a ProviderResult.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/files/file_identity.h"
#include "core/files/provider_result.h"

namespace tolvane {

class FileURLProvider {
public:
    using Completion = std::function<void(ProviderResult<std::filesystem::path>)>;
    virtual ~FileURLProvider() = default;
    virtual void fileURL(Completion completion) = 0;
    // Called once the user no longer needs the file; nothing by default.
    virtual void releaseFileURL() {}
    // The digest of the file in a version read whole already (the duplicate
    // check's), when one is known: a send of that same version reports it
    // rather than digesting its bytes again. None by default.
    virtual std::optional<FileVersionDigest> knownDigest() const { return std::nullopt; }
};

// Bytes with an optional uniform type identifier text.
struct ProvidedData {
    std::vector<std::uint8_t> data;
    std::optional<std::string> typeIdentifier;
};

class DataProvider {
public:
    using Completion = std::function<void(ProviderResult<ProvidedData>)>;
    virtual ~DataProvider() = default;
    virtual void data(Completion completion) = 0;
};

class FileMD5Provider {
public:
    // Success carries the MD5 as 32 lowercase hexadecimal characters.
    using Completion = std::function<void(ProviderResult<std::string>)>;
    virtual ~FileMD5Provider() = default;
    virtual void md5(Completion completion) = 0;
};

// A plain file path as its own provider: answers at once with itself.
class PlainFileURLProvider final : public FileURLProvider {
public:
    explicit PlainFileURLProvider(std::filesystem::path file) : file_(std::move(file)) {}
    void fileURL(Completion completion) override { completion(ProviderResult<std::filesystem::path>::success(file_)); }

private:
    std::filesystem::path file_;
};

// Bytes in memory as their own provider: answers at once, no type identifier.
class InMemoryDataProvider final : public DataProvider {
public:
    explicit InMemoryDataProvider(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void data(Completion completion) override {
        completion(ProviderResult<ProvidedData>::success({bytes_, std::nullopt}));
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tolvane
