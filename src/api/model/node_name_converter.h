#pragma once
// Names for a node that is about to be created: the display name and the URL
// name, given the base name and the overflow number (1 for the first node of
// that name, 2 for its first numbered sibling, and so on).

#include <string>

namespace tolvane {

// (The interface's name is spelled this way throughout the code base.)
class NodeNameCoverter {
public:
    virtual ~NodeNameCoverter() = default;
    virtual std::string folderName(const std::string& baseName, int overflow) const = 0;
    virtual std::string folderURLName(const std::string& baseName, int overflow) const = 0;
    virtual std::string albumName(const std::string& baseName, int overflow) const = 0;
    virtual std::string albumURLName(const std::string& baseName, int overflow) const = 0;
};

// Folders and albums alike: "Trip", "Trip (02)", ... and "Trip", "Trip-02", ...
// The URL name always keeps its "-NN" suffix, even for a base name that fills
// the URL-name length limit on its own: the base is shortened instead, so
// numbered siblings never get the same URL name as the first node (which
// would make node creation hit the same conflict again and again).
class DefaultNodeNameConverter final : public NodeNameCoverter {
public:
    std::string folderName(const std::string& baseName, int overflow) const override;
    std::string folderURLName(const std::string& baseName, int overflow) const override;
    std::string albumName(const std::string& baseName, int overflow) const override;
    std::string albumURLName(const std::string& baseName, int overflow) const override;

private:
    static std::string displayName(const std::string& baseName, int overflow);
    static std::string urlName(const std::string& baseName, int overflow);
};

}  // namespace tolvane
