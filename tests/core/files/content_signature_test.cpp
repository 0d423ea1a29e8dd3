#include "core/files/content_signature.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "core/files/file_content_error.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ContentSignatureTest, TheStartMustBeTheKindTheExtensionNames) {
    const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const std::string quickTime("\0\0\0\x14" "ftypqt  ", 12);
    const std::string wideAtom("\0\0\0\x08" "wide", 8);
    const std::string heic("\0\0\0\x18" "ftypheic", 12);
    const std::string webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
    const std::string avi("RIFF\x10\0\0\0AVI LIST", 16);
    struct Case {
        const char* extension;
        std::string head;
        bool matches;
    };
    const Case cases[] = {
        {"jpg", jpeg, true},          {"JPEG", jpeg, true},         {"jpg", key, false},
        {"jpg", png, false},          {"jpg", "\xFF\xD8", false},   {"jpg", "", false},
        {"png", png, true},           {"png", jpeg, false},         {"gif", "GIF89a....", true},
        {"gif", "GIF90a", false},     {"heic", heic, true},         {"heic", jpeg, false},
        {"mov", quickTime, true},     {"mov", wideAtom, true},      {"mov", key, false},
        {"mp4", quickTime, true},     {"mp4", wideAtom, false},     {"webp", webp, true},
        {"webp", avi, false},         {"avi", avi, true},           {"tif", std::string("II*\0xxxx", 8), true},
        {"tiff", std::string("MM\0*", 4), true},      {"tif", "II*x", false},
        // Formats whose signatures vary, and names of no known kind, pass.
        {"cr2", key, true},           {"nef", "", true},            {"dng", key, true},
        {"mts", key, true},           {"xmp", key, true},           {"", key, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " / " + c.head.substr(0, 8));
        EXPECT_EQ(contentMatchesExtension(c.extension, bytesOf(c.head)), c.matches);
    }
}

TEST(ContentSignatureTest, AFileIsReadOnlyWhenRegularAndRefusedWhenNotItsKind) {
    test::TempDir dir;
    std::ofstream(dir / "key.jpg") << "-----BEGIN OPENSSH PRIVATE KEY-----";
    std::ofstream(dir / "photo.jpg", std::ios::binary) << std::string("\xFF\xD8\xFF\xE1 and the rest", 17);
    std::ofstream(dir / "short.png") << "\x89P";
    std::ofstream(dir / "empty.jpg") << "";
    std::ofstream(dir / "empty.cr2") << "";  // a kind whose content is never compared
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    EXPECT_NO_THROW(requireContentOfItsKind(dir / "photo.jpg"));
    struct Case {
        const char* name;
        std::error_code expected;
    };
    const Case cases[] = {
        {"key.jpg", make_error_code(FileContentError::contentNotOfItsKind)},
        {"short.png", make_error_code(FileContentError::contentNotOfItsKind)},
        {"empty.jpg", make_error_code(FileContentError::empty)},
        {"empty.cr2", make_error_code(FileContentError::empty)},
        {"pipe.jpg", make_error_code(FileContentError::notRegularFile)},  // opened without waiting for a writer
        {"gone.jpg", std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            requireContentOfItsKind(dir / c.name);
            ADD_FAILURE() << "accepted";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), c.expected);
        }
    }
}

}  // namespace
}  // namespace tolvane
