// Reading the desktop's .thumbnailer files and turning their Exec lines
// into argument vectors, and the PNG handling of the thumbnail cache.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/thumbnails/external_thumbnailer.h"
#include "platform/thumbnails/png_chunks.h"
#include "platform/thumbnails/thumbnailer_entry.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using Arguments = std::vector<std::string>;

// Cases: plain words; runs of spaces dropped; a quoted path with a space kept as one argument;
// escaped quote, dollar, backslash and backtick inside quotes; an empty quoted argument kept; and
// an unterminated quote, which fails the whole line.
TEST(ThumbnailerEntry, ExecLinesSplitAsDesktopEntriesQuote) {
    const std::vector<std::pair<std::string, std::optional<Arguments>>> cases{
        {"ffmpegthumbnailer -i %i -o %o -s %s -f", Arguments{"ffmpegthumbnailer", "-i", "%i", "-o", "%o", "-s", "%s", "-f"}},
        {"  a   b  ", Arguments{"a", "b"}},
        {"\"/opt/my tools/thumb\" --in=%u", Arguments{"/opt/my tools/thumb", "--in=%u"}},
        {"run \"say \\\"hi\\\" \\$HOME \\\\ \\`x\\`\"", Arguments{"run", "say \"hi\" $HOME \\ `x`"}},
        {"run \"\"", Arguments{"run", ""}},
        {"run \"unterminated", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(splitExecLine(line), expected) << line;
}

TEST(ThumbnailerEntry, FieldCodesAreReplacedWithinArgumentsAndUnknownOnesDropped) {
    // The fields are input path, URI, output path and size. The path holds a space, a semicolon
    // and $(x), and these must pass into one argument as plain text.
    const ThumbnailerFields fields{"/v/a b;$(x).mp4", "file:///v/a%20b;$(x).mp4", "/tmp/o.png", 256};
    // %i, %u, %o and %s are replaced even inside a longer argument, so "-s%s" becomes "-s256". %%
    // becomes %, the unknown %f and %k become empty, and a lone % is kept.
    EXPECT_EQ(expandExecArguments({"t", "-i", "%i", "--uri=%u", "%o", "-s%s", "100%%", "%f%k", "%"}, fields),
              (Arguments{"t", "-i", "/v/a b;$(x).mp4", "--uri=file:///v/a%20b;$(x).mp4", "/tmp/o.png", "-s256", "100%", "",
                         "%"}));
}

TEST(ThumbnailerEntry, KeyFileGroupKeysAndEscapes) {
    // Only keys in [Thumbnailer Entry] count, so the Exec under [Other] and the comment are
    // ignored. \s in the value turns into a space before Exec is split, and empty items between
    // semicolons in MimeType are dropped.
    const auto entry = parseThumbnailerEntry(
        "# comment\n[Other]\nExec=wrong %i\n[Thumbnailer Entry]\nTryExec=thumb\nExec=thumb\\s-x %i %o\n"
        "MimeType=video/mp4;video/webm;;\n",
        "mine");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "mine");
    EXPECT_EQ(entry->tryExec, "thumb");
    EXPECT_EQ(entry->execArguments, (Arguments{"thumb", "-x", "%i", "%o"}));
    EXPECT_EQ(entry->mimeTypes, (Arguments{"video/mp4", "video/webm"}));
    // An entry needs both Exec and MimeType, and both must sit in the [Thumbnailer Entry] group;
    // otherwise parsing gives nothing.
    EXPECT_FALSE(parseThumbnailerEntry("[Thumbnailer Entry]\nMimeType=video/mp4\n", "x")) << "no Exec";
    EXPECT_FALSE(parseThumbnailerEntry("[Thumbnailer Entry]\nExec=t %i\n", "x")) << "no MIME type";
    EXPECT_FALSE(parseThumbnailerEntry("[Other]\nExec=t %i\nMimeType=video/mp4\n", "x")) << "other group";
}

TEST(ThumbnailerEntry, EarlierFoldersHideLaterEntriesOfTheSameName) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "system");
    std::ofstream(dir / "home" / "video.thumbnailer") << "[Thumbnailer Entry]\nExec=mine %i %o\nMimeType=video/mp4\n";
    std::ofstream(dir / "system" / "video.thumbnailer") << "[Thumbnailer Entry]\nExec=theirs %i %o\nMimeType=video/mp4\n";
    std::ofstream(dir / "system" / "other.thumbnailer") << "[Thumbnailer Entry]\nExec=other %i %o\nMimeType=video/webm\n";
    std::ofstream(dir / "system" / "notes.txt") << "[Thumbnailer Entry]\nExec=no %i\nMimeType=video/mp4\n";
    // Folders are read in the given order and the missing one is passed over. notes.txt is ignored
    // because of its extension. The home video.thumbnailer hides the system file of the same name,
    // which leaves two entries in folder order.
    const auto entries = loadThumbnailers({dir / "home", dir / "missing", dir / "system"});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].execArguments.front(), "mine");
    EXPECT_EQ(entries[1].execArguments.front(), "other");
}

TEST(ThumbnailerEntry, VideoMimeTypesByExtension) {
    // The extension match ignores case, as the .MOV case shows. A name with no dot, a file named
    // only ".mp4", or an unknown extension all give an empty string.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/a/b.mp4", "video/mp4"}, {"/a/B.MOV", "video/quicktime"}, {"/a/c.mkv", "video/x-matroska"},
        {"/a/d.jpg", ""},          {"/a/mp4", ""},                   {"/a/.mp4", ""},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(videoMimeTypeForPath(path), mime) << path;
}

TEST(ThumbnailCache, FileURIsAreEscapedAsTheCacheKeysThem) {
    // Spaces, non-ASCII characters (as percent-encoded UTF-8 bytes), #, ?, brackets and % are
    // escaped. Apostrophes, parentheses and + are left as they are.
    EXPECT_EQ(thumbnailFileURI("/home/me/a b/Été #1?.mp4"), "file:///home/me/a%20b/%C3%89t%C3%A9%20%231%3F.mp4");
    EXPECT_EQ(thumbnailFileURI("/x/it's(1)+[2]%.mov"), "file:///x/it's(1)+%5B2%5D%25.mov");
    // The key every freedesktop cache reader computes for file:///home/jens/photos/me.png.
    EXPECT_EQ(thumbnailCacheKey("file:///home/jens/photos/me.png"), "c6ee772d9e49320e97ec29a7eb5b1697");
}

TEST(ThumbnailCache, FoldersBySize) {
    // The size picks the smallest folder whose side covers it: 129 gives large at 256 and 400
    // gives x-large at 512. Anything over 1024 is capped at xx-large.
    const std::vector<std::pair<int, std::pair<std::string, int>>> cases{
        {64, {"normal", 128}}, {128, {"normal", 128}}, {129, {"large", 256}},
        {400, {"x-large", 512}}, {1024, {"xx-large", 1024}}, {5000, {"xx-large", 1024}},
    };
    for (const auto& [pixels, folder] : cases) EXPECT_EQ(thumbnailCacheFolder(pixels), folder) << pixels;
}

TEST(PngChunks, TagsReplaceThumbnailKeysAndKeepOthers) {
    // The image starts with a Thumb::URI text and a Comment. Retagging must overwrite Thumb::URI,
    // add Thumb::MTime and keep Comment.
    const auto original = parsePng(onePixelPng({{"Thumb::URI", "file:///old"}, {"Comment", "kept"}}));
    ASSERT_TRUE(original);
    const auto retagged = parsePng(pngWithTexts(*original, {{"Thumb::URI", "file:///new"}, {"Thumb::MTime", "12"}}));
    ASSERT_TRUE(retagged);
    const auto texts = pngTexts(*retagged);
    EXPECT_EQ(texts.at("Thumb::URI"), "file:///new");
    EXPECT_EQ(texts.at("Thumb::MTime"), "12");
    EXPECT_EQ(texts.at("Comment"), "kept");
    // After the text chunks are rewritten, IHDR must still come first and IEND last.
    EXPECT_EQ(retagged->chunks.front().type, "IHDR");
    EXPECT_EQ(retagged->chunks.back().type, "IEND");
}

TEST(PngChunks, DamagedFilesAreRefused) {
    const std::string good = onePixelPng({});
    ASSERT_TRUE(parsePng(good));
    std::string badChecksum = good;
    badChecksum[30] ^= 1;  // inside IHDR's checksum
    std::string badIHDR = good;
    badIHDR[16] = 0x7f;  // a width in the billions (and a wrong checksum)
    // Each damaged input must be refused: empty, not a PNG, a cut-off last chunk, the whole final
    // chunk removed, a flipped checksum bit, an oversized width, and the signature alone.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"empty", ""},
        {"text", "not a picture at all"},
        {"truncated", good.substr(0, good.size() - 5)},
        {"no end", good.substr(0, good.size() - 12)},
        {"checksum", badChecksum},
        {"size", badIHDR},
        {"signature only", good.substr(0, 8)},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(parsePng(bytes)) << name;
}

}  // namespace
}  // namespace tolvane
