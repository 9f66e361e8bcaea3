/*
 * Reads the build's four-part version out of an ELF file without loading it. FileVersionText
 * checks the identification bytes for the ELF magic, this machine's byte order and a 32- or 64-bit
 * class. ReadVersion then picks the matching header structs and lets ScanHeaders walk the section
 * headers first and the program headers second. Each note area found is read whole and searched by
 * FindVersionNote for a note with the expected name, type and a 16-byte description. Any failed
 * read or malformed layout ends in "".
 */
#include "platform/Version.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace platform {

std::string Version() { return TESSALY_VERSION; }

namespace {

// The name is compared with its terminating NUL, so the note's name size must be exactly 8, as
// VersionNote.c writes it.
constexpr std::string_view kNoteName("Tessaly\0", 8);
constexpr std::uint32_t kNoteTypeVersion = 1;
// Caps the buffer FindVersionNote allocates for one area, so a corrupt size field cannot demand a
// huge allocation.
constexpr std::uint64_t kMaxNoteBytes = 1 << 20;  // a note area larger than this is not ours

class TFile {
public:
    // O_CLOEXEC keeps the descriptor from passing into child processes started while the file is
    // open; a failed open leaves m_fd negative, which IsOpen and the destructor check.
    explicit TFile(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TFile()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    bool IsOpen() const { return m_fd >= 0; }

    // Exactly size bytes at offset, or false.
    bool Read(std::uint64_t offset, void* data, std::uint64_t size) const
    {
        auto* out = static_cast<char*>(data);
        // pread may return fewer bytes than asked, so the loop continues from where it stopped; 0
        // (end of file) or an error fails the whole read.
        while (size > 0) {
            const ssize_t n = ::pread(m_fd, out, size, static_cast<off_t>(offset));
            if (n <= 0) return false;
            out += n;
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    int m_fd;
};

// The version text of the first version note in the note area [offset, offset + size), or "".
std::string FindVersionNote(const TFile& file, std::uint64_t offset, std::uint64_t size)
{
    if (size == 0 || size > kMaxNoteBytes) return {};
    std::vector<unsigned char> area(size);
    if (!file.Read(offset, area.data(), size)) return {};
    std::uint64_t pos = 0;
    // Note names and descriptions are each padded to a 4-byte boundary.
    auto align4 = [](std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; };
    while (pos + 12 <= size) {
        // The fields are taken in native byte order, which is why FileVersionText refuses files of
        // the other byte order.
        std::uint32_t header[3];  // name size, description size, type
        std::memcpy(header, area.data() + pos, sizeof header);
        const std::uint64_t nameAt = pos + 12;
        const std::uint64_t descAt = nameAt + align4(header[0]);
        // For the version note at pos 0, with name size 8 and description size 16, nameAt is 12,
        // descAt is 20 and next is 36.
        const std::uint64_t next = descAt + align4(header[1]);
        // A note running past the area means the area is malformed, so the search stops instead of
        // guessing where the next note starts.
        if (next > size) return {};
        const std::string_view name(reinterpret_cast<const char*>(area.data() + nameAt), header[0]);
        // Notes with another name or type are skipped, and so is a version note whose description
        // is not exactly 16 bytes.
        if (name == kNoteName && header[2] == kNoteTypeVersion && header[1] == 16) {
            std::uint32_t numbers[4];
            std::memcpy(numbers, area.data() + descAt, sizeof numbers);
            return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) +
                   "." + std::to_string(numbers[3]);
        }
        pos = next;
    }
    return {};
}

// Walks a table of count headers of type Header at offset (section or program headers) and looks for the version
// note in each note area isNote(header) names (its file offset and size).
template <class Header, class IsNote>
std::string ScanHeaders(const TFile& file, std::uint64_t offset, unsigned count, unsigned entrySize, IsNote isNote)
{
    // Offset 0 means the file has no such table. An entry size that differs from the struct would
    // misread every entry, so that table is ignored.
    if (offset == 0 || entrySize != sizeof(Header)) return {};
    for (unsigned i = 0; i < count; ++i) {
        Header header;
        // i is widened before multiplying so the offset cannot wrap in 32 bits; a failed read ends
        // the scan of this table.
        if (!file.Read(offset + std::uint64_t{i} * sizeof(Header), &header, sizeof header)) break;
        std::uint64_t noteOffset = 0, noteSize = 0;
        if (!isNote(header, noteOffset, noteSize)) continue;
        std::string text = FindVersionNote(file, noteOffset, noteSize);
        // The first area holding a version note wins; areas without one keep the scan going.
        if (!text.empty()) return text;
    }
    return {};
}

template <class Ehdr, class Shdr, class Phdr>
std::string ReadVersion(const TFile& file)
{
    Ehdr header;
    if (!file.Read(0, &header, sizeof header)) return {};
    // The note sections, as the section headers list them.
    std::string text = ScanHeaders<Shdr>(file, header.e_shoff, header.e_shnum, header.e_shentsize,
                                         [](const Shdr& section, std::uint64_t& offset, std::uint64_t& size) {
                                             offset = section.sh_offset;
                                             size = section.sh_size;
                                             return section.sh_type == SHT_NOTE;
                                         });
    // A version found through the sections skips the program headers.
    if (!text.empty()) return text;
    // A file without section headers still has its note segments.
    return ScanHeaders<Phdr>(file, header.e_phoff, header.e_phnum, header.e_phentsize,
                             [](const Phdr& segment, std::uint64_t& offset, std::uint64_t& size) {
                                 offset = segment.p_offset;
                                 size = segment.p_filesz;
                                 return segment.p_type == PT_NOTE;
                             });
}

}  // namespace

std::string FileVersionText(const std::string& path)
{
    const TFile file(path);
    if (!file.IsOpen()) return {};
    unsigned char ident[EI_NIDENT];
    // Files shorter than the identification bytes or without the ELF magic give "".
    if (!file.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return {};
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
    constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif
    // Files of the other byte order are refused rather than byte-swapped, since every field read
    // later is taken in native order.
    if (ident[EI_DATA] != kNativeData) return {};
    if (ident[EI_CLASS] == ELFCLASS64) return ReadVersion<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(file);
    if (ident[EI_CLASS] == ELFCLASS32) return ReadVersion<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(file);
    return {};
}

}  // namespace platform
