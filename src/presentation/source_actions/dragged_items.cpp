#include "presentation/source_actions/dragged_items.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "core/localized_count.h"
#include "transport/upload/upload_request.h"

namespace tolvane {

namespace {

bool isAbsoluteLocalPath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

std::string fileNameOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// True when `path` (absolute) has no empty, "." or ".." part and no
// trailing slash: it is already in its normal form, and the costly
// rewriting of it can be skipped (every chosen file's path is).
bool isNormalPath(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return false;
    for (std::size_t start = 1; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = std::string_view(path).substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return path.size() == 1;
        start = end + 1;
    }
    return true;
}

}  // namespace

DraggedItems readDraggedItems(const std::vector<std::string>& localPaths, std::size_t limit) {
    DraggedItems items;
    std::size_t looked = 0;
    for (const auto& raw : localPaths) {
        if (looked == limit) {
            items.skipped.push_back({raw, SkippedDragItem::Reason::tooMany});
            break;
        }
        ++looked;
        if (!isAbsoluteLocalPath(raw)) {
            items.skipped.push_back({raw, SkippedDragItem::Reason::notLocal});
            continue;
        }
        // The name must travel in the upload request's header; the folder
        // part of the path never leaves the machine.
        const std::string name = fileNameOf(raw);
        if (!TQAPI::isSafeHeaderText(name)) {
            items.skipped.push_back({raw, SkippedDragItem::Reason::notUtf8});
            continue;
        }
        struct stat linkInfo {};
        if (::lstat(raw.c_str(), &linkInfo) != 0) {
            items.skipped.push_back({raw, SkippedDragItem::Reason::notFound});
            continue;
        }
        struct stat info = linkInfo;
        if (S_ISLNK(linkInfo.st_mode) && ::stat(raw.c_str(), &info) != 0) {
            // Dangling, a loop, or a target we may not reach.
            items.skipped.push_back({raw, SkippedDragItem::Reason::brokenLink});
            continue;
        }
        // A link stands for its target; the target's own path is uploaded so
        // the row names the real file.
        std::filesystem::path path(raw);
        if (S_ISLNK(linkInfo.st_mode)) {
            std::error_code error;
            auto target = std::filesystem::canonical(path, error);
            if (error) {
                items.skipped.push_back({raw, SkippedDragItem::Reason::brokenLink});
                continue;
            }
            if (!TQAPI::isSafeHeaderText(target.filename().string())) {
                items.skipped.push_back({raw, SkippedDragItem::Reason::notUtf8});
                continue;
            }
            path = std::move(target);
        } else if (!isNormalPath(raw)) {
            path = path.lexically_normal();
            if (path.has_parent_path() && !path.has_filename()) path = path.parent_path();
        }
        // Hinted at the end: names listed in order (a chooser's) go in
        // without a search each.
        if (S_ISDIR(info.st_mode)) items.folders.insert(items.folders.end(), std::move(path));
        else if (S_ISREG(info.st_mode)) items.files.insert(items.files.end(), std::move(path));
        else items.skipped.push_back({raw, SkippedDragItem::Reason::notFileOrFolder});
    }
    return items;
}

std::string describeSkipped(const std::vector<SkippedDragItem>& skipped) {
    if (skipped.empty()) return {};
    std::map<SkippedDragItem::Reason, std::size_t> counts;
    for (const auto& item : skipped) ++counts[item.reason];
    std::string text;
    // One sentence per reason, from the localised table with its plural forms.
    auto add = [&](SkippedDragItem::Reason reason, const char* key) {
        const auto found = counts.find(reason);
        if (found == counts.end()) return;
        if (!text.empty()) text += ' ';
        text += localizedCount(key, {static_cast<std::int64_t>(found->second)});
    };
    using R = SkippedDragItem::Reason;
    add(R::notFound, "drop_skipped_not_found");
    add(R::brokenLink, "drop_skipped_broken_link");
    add(R::notUtf8, "drop_skipped_not_utf8");
    add(R::notFileOrFolder, "drop_skipped_not_file_or_folder");
    add(R::notLocal, "drop_skipped_not_local");
    add(R::tooMany, "drop_skipped_too_many");
    return text;
}

}  // namespace tolvane
