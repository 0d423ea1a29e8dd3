/*
 * Builds upload-limits fixtures from a list of file kinds with their accepted extensions. Each
 * kind becomes one limit that lists its extensions both as accepted extensions and as bare
 * accepted file types. Every limit goes into the all-limits list and into the union of extensions.
 * The limit is also placed in its kind's own slot, where a repeated kind replaces the earlier one.
 */
#include "api/limits/fake_upload_limits_provider.h"

namespace tolvane::test {

UploadLimitsPtr makeLimits(const std::vector<std::pair<FileType, std::set<std::string>>>& kinds) {
    UploadLimitsFields fields;
    fields.uri = "/api/v2/user/test!uploadlimits";
    for (const auto& [kind, extensions] : kinds) {
        UploadLimitFields limitFields;
        limitFields.type = kind;
        limitFields.acceptedFileExtensions = extensions;
        // Only the extension is filled in each accepted file type; its other fields are left empty
        // or zero.
        for (const auto& extension : extensions) limitFields.acceptedFileTypes.push_back({extension, {}, 0, ""});
        auto limit = std::make_shared<const BaseUploadLimit>(std::move(limitFields));
        fields.allUploadLimits.push_back(limit);
        fields.allAcceptedFileExtensions.insert(extensions.begin(), extensions.end());
        switch (kind) {
            case FileType::image: fields.imageUploadLimit = limit; break;
            case FileType::raw: fields.rawUploadLimit = limit; break;
            case FileType::sidecar: fields.sidecarUploadLimit = limit; break;
            case FileType::video: fields.videoUploadLimit = limit; break;
        }
    }
    return std::make_shared<const BaseUploadLimits>(std::move(fields));
}

}  // namespace tolvane::test
