#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/mount_table.h"

namespace tolvane {
namespace {

TEST(MountTableTest, ParsesMountInfoLinesWithOptionalFieldsAndEscapes) {
    const std::string text =
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "95 22 8:17 / /media/ann/My\\040Card rw,nosuid master:3 shared:7 - vfat /dev/sdb1 rw,uid=1000\n"
        "garbage line\n"
        "96 22 0:50 / relative rw - tmpfs tmpfs rw\n"
        "97 22 0:51 / /mnt/Backup rw - exfat /dev/sdc1 rw\n";
    const auto entries = parseMountInfo(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (MountEntry{"/", "ext4", "/dev/nvme0n1p2"}));
    EXPECT_EQ(entries[1], (MountEntry{"/media/ann/My Card", "vfat", "/dev/sdb1"}));
    EXPECT_EQ(entries[2].mountPoint, "/mnt/Backup");
}

// The kernel lists only the mounts reachable from the process's root: in a
// build chroot whose root is a plain folder there is no "/" entry, and
// without /proc there is no table at all. So the table read is compared
// with the file's own lines rather than with what a desktop would hold.
TEST(MountTableTest, TheKernelTableIsReadLineForLine) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) GTEST_SKIP() << "/proc is not mounted here (a bare chroot?), so there is no kernel table to read";
    std::vector<std::string> mountPoints;  // the fifth field of each line, escapes as written
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        mountPoints.push_back(field);
    }
    const auto entries = ProcMountTable().mounts();
    ASSERT_EQ(entries.size(), mountPoints.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (mountPoints[i].find('\\') != std::string::npos) continue;  // decoded: compared by the parsing test
        EXPECT_EQ(entries[i].mountPoint, mountPoints[i]);
    }
}

TEST(MountTableTest, VolumeDirectoriesOfRemovableMedia) {
    struct Case {
        const char* folder;
        std::optional<std::string> volume;
    };
    const Case cases[] = {
        {"/media/ann/Card/DCIM/100", "/media/ann/Card"},
        {"/run/media/ann/Card/DCIM", "/run/media/ann/Card"},
        {"/mnt/Backup/Photos", "/mnt/Backup"},
        {"/mnt/Backup", "/mnt/Backup"},
        {"/media/ann", std::nullopt},             // the media directory itself is no volume
        {"/media/bob/Card/DCIM", std::nullopt},   // another user's media
        {"/home/ann/Pictures", std::nullopt},
        {"/media/ann/../ann/Card/x", "/media/ann/Card"},
    };
    for (const auto& c : cases) {
        const auto volume = removableVolumeDirectory(c.folder, "ann");
        EXPECT_EQ(volume ? std::optional<std::string>(volume->string()) : std::nullopt, c.volume) << c.folder;
    }
}

TEST(MountTableTest, AFolderOnRemovableMediaIsAttachedOnlyWhileItsVolumeIsMounted) {
    StaticMountTable table({{"/", "ext4", "/dev/sda1"}, {"/media/ann/Card 1", "vfat", "/dev/sdb1"}});
    EXPECT_TRUE(isFolderAttached("/home/ann/Pictures", table, "ann"));
    EXPECT_TRUE(isFolderAttached("/home/ann/does-not-exist", table, "ann")) << "a fixed disk is always attached";
    EXPECT_FALSE(isFolderAttached("/media/ann/Card/DCIM", table, "ann")) << "\"Card 1\" is not \"Card\"";
    EXPECT_TRUE(isFolderAttached("/media/ann/Card 1/DCIM", table, "ann"));
    EXPECT_FALSE(isFolderAttached("relative/path", table, "ann"));

    table.addMount("/media/ann/Card");
    EXPECT_TRUE(isFolderAttached("/media/ann/Card/DCIM", table, "ann"));
    table.removeMount("/media/ann/Card");
    EXPECT_FALSE(isFolderAttached("/media/ann/Card/DCIM", table, "ann"));
}

TEST(MountTableTest, TheInstalledTableAnswersForTheProcess) {
    StaticMountTable table;
    setCurrentMountTable(&table);
    const std::string user = removableMediaUser();
    ASSERT_FALSE(user.empty());
    EXPECT_FALSE(isFolderAttached("/media/" + user + "/Card/DCIM"));
    table.addMount("/media/" + user + "/Card");
    EXPECT_TRUE(isFolderAttached("/media/" + user + "/Card/DCIM"));
    setCurrentMountTable(nullptr);
    EXPECT_EQ(&currentMountTable() == &table, false);
}

}  // namespace
}  // namespace tolvane
