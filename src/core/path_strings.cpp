// Path halves of the string helpers (declared in string_helpers.h).
#include "core/string_helpers.h"

namespace tolvane {
namespace {

// Runs of "/" become one and a trailing "/" goes, except for the root.
std::string fixedSlashes(std::string_view path) {
    // Each "/" that follows a kept "/" is skipped, so "a//b///" becomes "a/b/" here and "a/b"
    // after the next step, while "///" collapses to "/".
    std::string fixed;
    fixed.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !fixed.empty() && fixed.back() == '/') continue;
        fixed += c;
    }
    // The size check keeps the root: a lone "/" stays, and any longer path loses its trailing
    // slash.
    if (fixed.size() > 1 && fixed.back() == '/') fixed.pop_back();
    return fixed;
}

// Where the last component of a fixed path starts.
std::size_t lastComponentStart(const std::string& fixed) {
    // With no slash the whole text is one component, so "file.txt" starts at 0.
    const std::size_t slash = fixed.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the extension's dot in a fixed path, if the last component has
// an extension (a dot that is not the component's first character).
std::optional<std::size_t> extensionDot(const std::string& fixed) {
    if (fixed == "/") return std::nullopt;
    const std::size_t start = lastComponentStart(fixed);
    const std::size_t dot = fixed.rfind('.');
    // A dot at the component's first character (".bashrc") or in an earlier component ("a.b/c":
    // dot 1, start 4) gives no extension.
    if (dot == std::string::npos || dot <= start) return std::nullopt;
    return dot;
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
    const std::string fixed = fixedSlashes(path);
    // The root is its own last component; an empty path gives an empty text, since the slice
    // starts at 0.
    if (fixed == "/") return fixed;
    return fixed.substr(lastComponentStart(fixed));
}

std::string pathExtension(std::string_view path) {
    const std::string fixed = fixedSlashes(path);
    const auto dot = extensionDot(fixed);
    return dot ? fixed.substr(*dot + 1) : std::string();
}

std::string deletingLastPathComponent(std::string_view path) {
    const std::string fixed = fixedSlashes(path);
    if (fixed == "/") return fixed;
    const std::size_t slash = fixed.rfind('/');
    // A single relative component such as "file" has no parent and leaves an empty path.
    if (slash == std::string::npos) return "";
    // "/tmp" has its only slash at 0, so the root is kept rather than emptied.
    if (slash == 0) return "/";
    return fixed.substr(0, slash);
}

std::string deletingPathExtension(std::string_view path) {
    const std::string fixed = fixedSlashes(path);
    const auto dot = extensionDot(fixed);
    return dot ? fixed.substr(0, *dot) : fixed;
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> components;
    // Works on the raw path, not the fixed one, so the trailing "/" survives; "//a//b/" gives
    // {"/", "a", "b", "/"} and "/" alone gives {"/"}.
    if (path.empty()) return components;
    if (path.front() == '/') components.emplace_back("/");
    std::size_t position = 0;
    while (position < path.size()) {
        while (position < path.size() && path[position] == '/') ++position;
        if (position == path.size()) break;
        const std::size_t end = std::min(path.find('/', position), path.size());
        components.emplace_back(path.substr(position, end - position));
        position = end;
    }
    if (path.size() > 1 && path.back() == '/') components.emplace_back("/");
    return components;
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
    // With one side empty no "/" is added, so ("", "x") gives "x" rather than "/x".
    if (path.empty()) return fixedSlashes(component);
    if (component.empty()) return fixedSlashes(path);
    // The joining "/" may double one already there ("a/" + "/b"); fixedSlashes folds it back to
    // "a/b".
    std::string joined(path);
    joined += '/';
    joined += component;
    return fixedSlashes(joined);
}

std::optional<std::string> appendingPathExtension(std::string_view path, std::string_view extension) {
    const std::string fixed = fixedSlashes(path);
    // The path is fixed first, so "a/" with "gz" gives "a.gz"; an empty extension still appends
    // the dot, giving "a.".
    if (fixed.empty() || fixed == "/" || extension.find('/') != std::string_view::npos) return std::nullopt;
    return fixed + "." + std::string(extension);
}

}  // namespace tolvane
