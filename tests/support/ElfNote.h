#pragma once
// A minimal 64-bit ELF file of this machine's byte order whose one note section is the build's version note
// (name "Tessaly", type 1, four 32-bit numbers): a stand-in for a program of ours with a chosen version.
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace testutil {

inline std::string ElfWithVersionNote(std::uint32_t major, std::uint32_t minor, std::uint32_t release,
                                      std::uint32_t build)
{
    struct TNote {
        std::uint32_t nameSize = 8, descSize = 16, type = 1;
        char name[8] = {'T', 'e', 's', 's', 'a', 'l', 'y', '\0'};
        std::uint32_t numbers[4];
    } note;
    note.numbers[0] = major;
    note.numbers[1] = minor;
    note.numbers[2] = release;
    note.numbers[3] = build;

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    header.e_ident[EI_DATA] = ELFDATA2LSB;
#else
    header.e_ident[EI_DATA] = ELFDATA2MSB;
#endif
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shoff = sizeof(Elf64_Ehdr) + sizeof(TNote);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 2;  // the null section and the note

    Elf64_Shdr sections[2]{};
    sections[1].sh_type = SHT_NOTE;
    sections[1].sh_offset = sizeof(Elf64_Ehdr);
    sections[1].sh_size = sizeof(TNote);
    sections[1].sh_addralign = 4;

    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.append(reinterpret_cast<const char*>(&note), sizeof note);
    bytes.append(reinterpret_cast<const char*>(sections), sizeof sections);
    return bytes;
}

}  // namespace testutil
