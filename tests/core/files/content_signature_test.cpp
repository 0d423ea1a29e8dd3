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

// Starts of real files, as their writers lay them out.
const std::string kJpeg("\xFF\xD8\xFF\xE1\x00\x18" "Exif\0\0II*\0\x08\0\0\0", 20);
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x0F\0\0\0\x08\x70\x08\x06\0\0\0", 29);
const std::string kHeic("\0\0\0\x1C" "ftypheic\0\0\0\0mif1miafheic", 28);
const std::string kWebp("RIFF\x24\x10\0\0WEBPVP8X\x0A\0\0\0", 20);
const std::string kGif("GIF89a\x40\x01\xF0\0\xF7\0\0", 13);
const std::string kDng("II*\0\x08\0\0\0\x1A\0\xFE\0\x04\0\x01\0\0\0\x01\0\0\0", 22);
const std::string kCr2("II*\0\x10\0\0\0CR\x02\0", 12);
const std::string kNef("MM\0*\0\0\0\x08\0\x1B", 10);
const std::string kCr3("\0\0\0\x18" "ftypcrx \0\0\0\x01" "crx isom", 24);
const std::string kOrf("IIRO\x08\0\0\0\x11\0", 10);
const std::string kRw2("IIU\0\x08\0\0\0\x0C\0", 10);
const std::string kRaf("FUJIFILMCCD-RAW 0201FF383501", 28);
const std::string kMp4("\0\0\0\x20" "ftypisom\0\0\x02\0isomiso2avc1mp41", 32);
const std::string kMov("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20);
const std::string kOldMov("\0\0\0\x08wide\0\x12\x34\x56mdat", 16);
const std::string kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n";
const std::string kText = "Shopping: bread, milk, eggs.\n";
const std::string kZip("PK\x03\x04\x14\0\0\0\x08\0notes.txt", 19);
// A picture's marker in front of something that does not go on as one.
const std::string kJpegMarkerOnText = "\xFF\xD8\xFF" + kKey;
const std::string kPngSignatureOnText = std::string("\x89PNG\r\n\x1A\n", 8) + kText;
const std::string kBrandOfNoMedia("\0\0\0\x14" "ftypxxxx\0\0\0\0yyyy", 20);

TEST(ContentSignatureTest, MediaIsSentUnderAnyMediaNameAndAnythingElseIsRefused) {
    using V = ContentVerdict;
    struct Case {
        const char* extension;
        const std::string& head;
        ContentVerdict verdict;
    };
    const Case cases[] = {
        // Pictures under their own names, any letter case.
        {"jpg", kJpeg, V::itsKind}, {"JPEG", kJpeg, V::itsKind}, {"png", kPng, V::itsKind},
        {"heic", kHeic, V::itsKind}, {"webp", kWebp, V::itsKind}, {"gif", kGif, V::itsKind},
        {"mp4", kMp4, V::itsKind}, {"mov", kMov, V::itsKind}, {"mov", kOldMov, V::itsKind}, {"mp4", kMov, V::itsKind},
        // Camera RAW by the headers their makers write.
        {"dng", kDng, V::itsKind}, {"cr2", kCr2, V::itsKind}, {"nef", kNef, V::itsKind}, {"cr3", kCr3, V::itsKind},
        {"orf", kOrf, V::itsKind}, {"rw2", kRw2, V::itsKind}, {"raf", kRaf, V::itsKind},
        // Pictures under another picture's name are sent as named.
        {"jpg", kPng, V::anotherMediaKind}, {"jpg", kHeic, V::anotherMediaKind}, {"jpg", kWebp, V::anotherMediaKind},
        {"heic", kJpeg, V::anotherMediaKind}, {"mp4", kHeic, V::anotherMediaKind}, {"cr3", kDng, V::anotherMediaKind},
        // Text, archives and keys under any media name are refused.
        {"jpg", kKey, V::notMedia}, {"jpg", kText, V::notMedia}, {"jpg", kZip, V::notMedia},
        {"heic", kKey, V::notMedia}, {"heic", kZip, V::notMedia}, {"mp4", kText, V::notMedia},
        {"mp4", kZip, V::notMedia}, {"dng", kKey, V::notMedia}, {"dng", kZip, V::notMedia},
        {"cr2", kKey, V::notMedia}, {"cr2", kText, V::notMedia}, {"mov", kKey, V::notMedia},
        // A marker that does not go on as its kind does.
        {"jpg", kJpegMarkerOnText, V::notMedia}, {"png", kPngSignatureOnText, V::notMedia},
        {"heic", kBrandOfNoMedia, V::notMedia}, {"mp4", kBrandOfNoMedia, V::notMedia},
        {"tif", std::string("II*\0\0\0\0\0", 8), V::notMedia}, {"jpg", "\xFF\xD8", V::notMedia},
        // Weak signatures count only under their own names.
        {"mts", std::string(4, '\0') + "\x47\x40\x11\x10", V::itsKind}, {"jpg", std::string(4, '\0') + "\x47\x40", V::notMedia},
        // A name of no kind compared is not judged.
        {"xmp", kKey, V::itsKind}, {"", kKey, V::itsKind},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " / " + c.head.substr(0, 12));
        const ContentJudgement judged = judgeContent(c.extension, bytesOf(c.head));
        EXPECT_EQ(judged.verdict, c.verdict) << judged.found;
        EXPECT_FALSE(judged.found.empty());
    }
    // The reason names what was found.
    EXPECT_EQ(judgeContent("jpg", bytesOf(kPng)).found, "a PNG picture");
    EXPECT_EQ(judgeContent("cr2", bytesOf(kKey)).found, "no picture or video");
    EXPECT_EQ(judgeContent("jpg", bytesOf(kJpegMarkerOnText)).found, "a JPEG start of image not followed by a marker segment");
}

TEST(ContentSignatureTest, AFileIsReadOnlyWhenRegularAndRefusedWithItsReasonWhenNoMedia) {
    test::TempDir dir;
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    write("key.jpg", kKey);
    write("key.cr2", kKey);
    write("archive.dng", kZip);
    write("photo.jpg", kJpeg + "and the rest");
    write("screenshot.jpg", kPng);  // a PNG under a JPEG's name is sent
    write("short.png", "\x89P");
    write("empty.jpg", "");
    write("empty.xmp", "");  // a kind whose content is never compared
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    EXPECT_NO_THROW(requireContentOfItsKind(dir / "photo.jpg"));
    EXPECT_NO_THROW(requireContentOfItsKind(dir / "screenshot.jpg"));
    struct Case {
        const char* name;
        std::error_code expected;
        const char* reason;  // in the error's text, when refused for its content
    };
    const Case cases[] = {
        {"key.jpg", make_error_code(FileContentError::contentNotOfItsKind), "no picture or video"},
        {"key.cr2", make_error_code(FileContentError::contentNotOfItsKind), "no picture or video"},
        {"archive.dng", make_error_code(FileContentError::contentNotOfItsKind), "no picture or video"},
        {"short.png", make_error_code(FileContentError::contentNotOfItsKind), "no picture or video"},
        {"empty.jpg", make_error_code(FileContentError::empty), nullptr},
        {"empty.xmp", make_error_code(FileContentError::empty), nullptr},
        {"pipe.jpg", make_error_code(FileContentError::notRegularFile), nullptr},  // opened without waiting for a writer
        {"gone.jpg", std::make_error_code(std::errc::no_such_file_or_directory), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            requireContentOfItsKind(dir / c.name);
            ADD_FAILURE() << "accepted";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), c.expected);
            if (c.reason != nullptr) {
                EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
            }
        }
    }
}

}  // namespace
}  // namespace tolvane
