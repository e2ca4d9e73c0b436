#include "host/ProgramFile.h"

#include "host/ProjectVersion.h"

#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#define ORVALIS_STR_(x) #x
#define ORVALIS_STR(x) ORVALIS_STR_(x)

// The program's version record: product and file version from the project version. It lives in a
// section of its own that is not loaded, so it can be read back from the file (and removed from it).
asm(".pushsection .orvalis_version,\"\",@progbits\n"
    "\t.balign 4\n"
    "\t.long 0xFEEF04BD, 0x00010000\n"
    "\t.long (" ORVALIS_STR(ORVALIS_VERSION_MAJOR) " << 16) | " ORVALIS_STR(ORVALIS_VERSION_MINOR) "\n"
    "\t.long (" ORVALIS_STR(ORVALIS_VERSION_PATCH) " << 16) | " ORVALIS_STR(ORVALIS_VERSION_TWEAK) "\n"
    "\t.long (" ORVALIS_STR(ORVALIS_VERSION_MAJOR) " << 16) | " ORVALIS_STR(ORVALIS_VERSION_MINOR) "\n"
    "\t.long (" ORVALIS_STR(ORVALIS_VERSION_PATCH) " << 16) | " ORVALIS_STR(ORVALIS_VERSION_TWEAK) "\n"
    ".popsection\n");

namespace OrvalisLibrary {

std::string currentProgramPath()
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::string();
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string programFolder()
{
    const std::string path = currentProgramPath();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

namespace {

// Reads `size` bytes at `offset`; false when the file is shorter.
bool readAt(std::ifstream& in, std::uint64_t offset, void* out, std::size_t size)
{
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return in && static_cast<std::size_t>(in.gcount()) == size;
}

} // namespace

bool readVersionRecord(const std::string& path, VersionRecord& record)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    Elf64_Ehdr header;
    if (!readAt(in, 0, &header, sizeof header))
        return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr)
        || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum)
        return false;

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!readAt(in, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
        return false;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > (1u << 24))
        return false;
    std::vector<char> nameTable(names.sh_size);
    if (!readAt(in, names.sh_offset, nameTable.data(), nameTable.size()))
        return false;
    nameTable.back() = '\0';

    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= nameTable.size() || section.sh_type != SHT_PROGBITS)
            continue;
        if (std::strcmp(&nameTable[section.sh_name], versionRecordSection) != 0)
            continue;
        if (section.sh_size < sizeof(VersionRecord))
            return false;
        VersionRecord found;
        if (!readAt(in, section.sh_offset, &found, sizeof found) || found.signature != versionRecordSignature)
            return false;
        record = found;
        return true;
    }
    return false;
}

} // namespace OrvalisLibrary
