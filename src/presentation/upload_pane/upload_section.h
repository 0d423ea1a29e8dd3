#pragma once
// The five sections of a gallery's upload pane, in display order, and which
// stored status code goes where. Every code not named elsewhere (waiting,
// running, a duplicate being resolved, an unknown code) counts as
// uploading, so no row is ever left out.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

enum class UploadSection { uploading = 0, duplicate = 1, cancelled = 2, error = 3, completed = 4 };

inline constexpr int uploadSectionCount = 5;
inline constexpr std::array<UploadSection, uploadSectionCount> allUploadSections{
    UploadSection::uploading, UploadSection::duplicate, UploadSection::cancelled, UploadSection::error,
    UploadSection::completed};

// 0 to 4; none for any other index.
std::optional<UploadSection> uploadSectionFromIndex(int index);
UploadSection uploadSectionForCode(std::int16_t rawStatus);
// The localised title ("section_name_uploading" and so on).
std::string uploadSectionTitle(UploadSection section);

}  // namespace tolvane
