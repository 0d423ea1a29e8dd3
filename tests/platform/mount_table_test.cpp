#include <gtest/gtest.h>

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

TEST(MountTableTest, TheKernelTableHoldsTheRoot) {
    const auto entries = ProcMountTable().mounts();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const MountEntry& e) { return e.mountPoint == "/"; }));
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
