/*
 * Decides, from the file's bytes alone and before anything is loaded, whether a path may become
 * the engines' module. checkEngineModuleFile refuses a folder or file that othersMayChange reports
 * on, opens the file without following a link or blocking, and then has sectionContent parse the
 * ELF header and section table through bounded reads to compare the identity section's text with
 * this build's. Every refusal returns a sentence naming the file, and an empty string means it may
 * be loaded. OpenFile closes the descriptor on every one of those returns.
 */
#include "vision/engine_module_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "vision/others_may_change.h"

namespace tolvane::vision {
namespace {

// Bounds on what is read of a file that may be anyone's.
constexpr std::size_t kMaxSections = 4096;
// Caps the section-names table at one mebibyte, so a large sh_size in a damaged or foreign file
// cannot make `names` allocate without bound.
constexpr std::uint64_t kMaxSectionNamesBytes = 1 << 20;
constexpr std::uint64_t kMaxIdentityBytes = 256;

// Continues a short pread at the advanced offset and retries EINTR. End of file (zero) or any
// other error fails, so a truncated file never leaves a half-filled header or table behind.
bool readExactly(int fd, void* buffer, std::size_t bytes, std::uint64_t offset) {
    auto* into = static_cast<char*>(buffer);
    while (bytes > 0) {
        const ssize_t count = ::pread(fd, into, bytes, static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        into += count;
        bytes -= static_cast<std::size_t>(count);
        offset += static_cast<std::uint64_t>(count);
    }
    return true;
}

// Closes the descriptor it holds.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// The content of the section named `name`; nothing when the file is no
// 64-bit little-endian ELF object of this machine or holds no such section.
std::optional<std::string> sectionContent(int fd, std::string_view name) {
    // e_shentsize must equal sizeof(Elf64_Shdr) for the table to be read straight into the vector,
    // and e_shstrndx < e_shnum keeps the names index inside it.
    Elf64_Ehdr header{};
    if (!readExactly(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN ||
        header.e_machine != EM_X86_64 || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
        header.e_shnum > kMaxSections || header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!readExactly(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff)) return std::nullopt;
    const Elf64_Shdr& namesSection = sections[header.e_shstrndx];
    if (namesSection.sh_size == 0 || namesSection.sh_size > kMaxSectionNamesBytes) return std::nullopt;
    std::string names(namesSection.sh_size, '\0');
    if (!readExactly(fd, names.data(), names.size(), namesSection.sh_offset)) return std::nullopt;
    for (const Elf64_Shdr& section : sections) {
        // c_str() stops at the first zero; the std::string's own terminator bounds the view even
        // when the last name lacks one.
        if (section.sh_name >= names.size()) continue;
        if (std::string_view(names.c_str() + section.sh_name) != name) continue;
        // The first section with the name decides: a wrong type or oversize content fails at once,
        // without looking for another.
        if (section.sh_type != SHT_PROGBITS || section.sh_size > kMaxIdentityBytes) return std::nullopt;
        std::string content(section.sh_size, '\0');
        if (!readExactly(fd, content.data(), content.size(), section.sh_offset)) return std::nullopt;
        return content;
    }
    return std::nullopt;
}

}  // namespace

std::string_view engineModuleIdentity() { return TOLVANE_ENGINE_MODULE_IDENTITY; }

std::string checkEngineModuleFile(const std::filesystem::path& file) {
    struct stat folder {};
    // The folder is checked first, since whoever may change it could replace the file between this
    // check and the load.
    if (::stat(file.parent_path().c_str(), &folder) != 0 || othersMayChange(folder)) {
        return fmt::format("The analysis engines' module {} lies in a folder another user may change; it is not loaded",
                           file.string());
    }
    // Never blocking on a FIFO, never through a link another user could turn.
    const OpenFile opened{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    struct stat status {};
    if (opened.fd < 0 || ::fstat(opened.fd, &status) != 0) {
        return fmt::format("The analysis engines' module {} cannot be read: {}", file.string(), std::strerror(errno));
    }
    // fstat on the opened descriptor, so the type and owner checked belong to the very file that
    // was opened.
    if (!S_ISREG(status.st_mode) || othersMayChange(status)) {
        return fmt::format("The analysis engines' module {} is no file of this user's or the system's; it is not loaded",
                           file.string());
    }
    const auto identity = sectionContent(opened.fd, kEngineModuleIdentitySection);
    // The section holds the text and its terminating zero.
    if (!identity || std::string_view(identity->c_str()) != engineModuleIdentity()) {
        return fmt::format("The analysis engines' module {} is from another build; it is not loaded", file.string());
    }
    return {};
}

}  // namespace tolvane::vision
