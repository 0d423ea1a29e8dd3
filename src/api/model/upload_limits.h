#pragma once
// Every upload limit of an account, with one slot per kind of file.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/model/node_protocols.h"
#include "api/model/upload_limit.h"

namespace tolvane {

struct UploadLimitsFields {
    std::vector<UploadLimitPtr> allUploadLimits;  // in the order of the reply
    std::set<std::string> allAcceptedFileExtensions;
    UploadLimitPtr imageUploadLimit;
    UploadLimitPtr rawUploadLimit;
    UploadLimitPtr sidecarUploadLimit;
    UploadLimitPtr videoUploadLimit;
    std::string uri;
};

// A resource of the service, named by its URI.
class UploadLimits : public virtual UniqueResource {
public:
    explicit UploadLimits(UploadLimitsFields fields) : fields_(std::move(fields)) {}

    std::string uri() const override { return fields_.uri; }
    const std::vector<UploadLimitPtr>& allUploadLimits() const { return fields_.allUploadLimits; }
    const std::set<std::string>& allAcceptedFileExtensions() const { return fields_.allAcceptedFileExtensions; }
    // Each may be empty: the account has no limit of that kind.
    const UploadLimitPtr& imageUploadLimit() const { return fields_.imageUploadLimit; }
    const UploadLimitPtr& rawUploadLimit() const { return fields_.rawUploadLimit; }
    const UploadLimitPtr& sidecarUploadLimit() const { return fields_.sidecarUploadLimit; }
    const UploadLimitPtr& videoUploadLimit() const { return fields_.videoUploadLimit; }
    // The slot of a kind.
    const UploadLimitPtr& uploadLimit(FileType type) const;

private:
    UploadLimitsFields fields_;
};

using UploadLimitsPtr = std::shared_ptr<const UploadLimits>;

// Limits made by whoever builds them; the built-in defaults are the one use.
class BaseUploadLimits final : public UploadLimits {
public:
    explicit BaseUploadLimits(UploadLimitsFields fields) : UploadLimits(std::move(fields)) {}

    // Used while the account's own limits are not at hand: an image and a
    // video limit, no RAW or sidecar limit. Built once, on first use.
    static const UploadLimitsPtr& defaultLimits();
};

}  // namespace tolvane
