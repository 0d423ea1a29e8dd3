#pragma once
// The digest of bytes a changed send sent whole (in_flight.h, rule 5), as
// the MD5 a duplicate check asks by: the check then finds the image the
// service made of those bytes, when it holds one.

#include <string>

#include "core/files/file_providers.h"

namespace tolvane {

class SentBytesDigest final : public FileMD5Provider {
public:
    explicit SentBytesDigest(std::string md5) : md5_(std::move(md5)) {}
    void md5(Completion completion) override { completion(ProviderResult<std::string>::success(md5_)); }

private:
    std::string md5_;
};

}  // namespace tolvane
