/*
 * Keeps the chosen names back to back in one string, with each name's end offset, optionally under
 * one folder that ends in a slash.
 */
#include "presentation/source_actions/chosen_files.h"

#include <algorithm>

namespace tolvane {

ChosenFiles::ChosenFiles(std::string_view folder) : folder_(folder) {
    // Even an empty argument becomes "/", so this constructor always makes a folder choice.
    if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

void ChosenFiles::reserve(std::size_t names, std::size_t bytes) {
    ends_.reserve(names);
    text_.reserve(bytes);
}

void ChosenFiles::add(std::string_view name) {
    text_.append(name);
    ends_.push_back(text_.size());
}

std::string ChosenFiles::pathText(std::size_t index) const {
    const auto plain = name(index);
    std::string text;
    text.reserve(folder_.size() + plain.size());
    text.append(folder_).append(plain);
    return text;
}

bool ChosenFiles::staysInFolder(std::size_t index) const {
    if (!inFolder()) return true;
    const auto plain = name(index);
    // The view's length of 2 keeps the NUL byte in the set; a plain literal would end before it.
    return !plain.empty() && plain != "." && plain != ".." &&
           plain.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool pathTextLess(std::string_view a, std::string_view b) {
    const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (right == b.end()) return false;  // b is a's beginning, or a itself
    if (left == a.end()) return true;
    // Example: "a/b" against "a-b" differ at '/' and '-'; '/' ranks 0 and '-' ranks above it, so
    // "a/b" sorts first even though '-' is the smaller byte.
    const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return rank(*left) < rank(*right);
}

}  // namespace tolvane
