#pragma once
// A choice of files as a chooser hands it over: every name in one block of
// text, so that picking twenty thousand files costs the window neither an
// allocation nor a path per file. A listing's rows are names in one folder;
// a desktop dialog's answer is full paths (no folder). Names are the bytes
// the file system has, unchecked: the intake turns them into paths, and
// checks them, a slice at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class ChosenFiles {
public:
    // Full paths.
    ChosenFiles() = default;
    // Names in `folder` (absolute).
    explicit ChosenFiles(std::string_view folder);

    void reserve(std::size_t names, std::size_t bytes);
    void add(std::string_view name);

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view name(std::size_t index) const {
        const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_).substr(begin, ends_[index] - begin);
    }
    // True when the names are in a folder (a listing's rows).
    bool inFolder() const { return !folder_.empty(); }
    // The path's text of one name: its folder's joined with it, as text,
    // so that what the name holds is checked with the whole path.
    std::string pathText(std::size_t index) const;
    // Whether name `index` stays a plain name in its folder: not empty, no
    // "/", no NUL, not "." or "..". Full paths always pass (read whole).
    bool staysInFolder(std::size_t index) const;

private:
    std::string folder_;  // ends in "/"; empty: the names are full paths
    std::string text_;
    std::vector<std::size_t> ends_;  // where each name ends in text_
};

// Paths' order on their text, with no path made: byte order, except that
// "/" sorts before every other byte, which is how paths compare part by
// part when none has an empty or "." part.
bool pathTextLess(std::string_view a, std::string_view b);

}  // namespace tolvane
