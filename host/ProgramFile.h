#pragma once
// The running program's own file, and the version record embedded in program files at build time.
#include <cstdint>
#include <string>

namespace OrvalisLibrary {

// The absolute path of the running program (/proc/self/exe), or "" when it cannot be read.
std::string currentProgramPath();

// The folder of the running program, without a trailing "/", or "".
std::string programFolder();

// The version record of a program file: four 16-bit numbers per version, most significant first
// in the high word of the "MS" double word.
struct VersionRecord {
    std::uint32_t signature;
    std::uint32_t structVersion;
    std::uint32_t fileVersionMS;
    std::uint32_t fileVersionLS;
    std::uint32_t productVersionMS;
    std::uint32_t productVersionLS;
};

constexpr std::uint32_t versionRecordSignature = 0xFEEF04BD;
// The ELF section that holds the record (not loaded; read from the file).
constexpr const char* versionRecordSection = ".orvalis_version";

// Reads the record from the program file at `path`; false when the file cannot be read, is not an
// ELF file, or holds no valid record.
bool readVersionRecord(const std::string& path, VersionRecord& record);

} // namespace OrvalisLibrary
