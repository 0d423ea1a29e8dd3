#pragma once
// Whether a file's first bytes are the kind its extension names, so that a
// file called "x.jpg" holding a private key or a text is never sent as a
// photo. Compared only where a format has one fixed signature:
//
//   jpg jpeg jpe jfif   FF D8 FF
//   png                 89 'PNG' 0D 0A 1A 0A
//   gif                 'GIF87a' or 'GIF89a'
//   tif tiff            'II*' 00 or 'MM' 00 '*'
//   bmp                 'BM'
//   webp                'RIFF' ... 'WEBP' at 8
//   heic heif hif avif  'ftyp' at 4 (ISO base media)
//   mp4 m4v m4a 3gp 3gpp 3g2 3gp2   'ftyp' at 4
//   mov qt              a QuickTime atom at 4: ftyp moov mdat wide free skip pnot
//   avi                 'RIFF' ... 'AVI ' at 8
//   mkv webm            1A 45 DF A3
//   mpg mpeg            00 00 01 BA or 00 00 01 B3
//   wmv asf             30 26 B2 75 8E 66 CF 11
//
// Camera RAW formats (many are TIFF inside, others each their own), MPEG
// transport streams (mts, m2ts: a time code before each packet), raw H.264
// streams, sidecars and any extension not listed are not compared: every
// content passes for them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace tolvane {

// Bytes of the file's start that the comparison reads at most.
inline constexpr std::size_t kContentSignatureBytes = 16;

// `extension` without the dot, any letter case; `head` the file's first
// bytes (fewer when the file is shorter).
bool contentMatchesExtension(std::string_view extension, std::span<const std::uint8_t> head);

// Opens `file` as a regular file without blocking, reads its start and
// compares it with the file's extension. Throws std::system_error: the
// errno of open or read, FileContentError::notRegularFile,
// FileContentError::empty (nothing to send, whatever the kind), or
// FileContentError::contentNotOfItsKind.
void requireContentOfItsKind(const std::filesystem::path& file);

}  // namespace tolvane
