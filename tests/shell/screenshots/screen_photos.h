#pragma once
// Real photos for the screens, and the wait for the tiles that show them.
#include <filesystem>

namespace tolvane::shell {
class UploadGridView;
}

namespace tolvane::screenshots {

// A photograph from afar (sky, ground, a sun) with grain, so the JPEG is
// about a megabyte.
void writeGrainyPhoto(const std::filesystem::path& path, int seed);
// Every visible tile has its picture (or its missing mark).
bool thumbnailsIn(shell::UploadGridView& grid);

}  // namespace tolvane::screenshots
