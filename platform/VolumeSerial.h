#pragma once
// The volume serial number of the system drive: the first 4 bytes of the root file system's UUID, or,
// where it has none, the low 32 bits of statfs("/")'s file-system id. 0 means no serial could be read.
#include <cstdint>
#include <functional>

namespace kplatform {

std::uint32_t readVolumeSerial();

// Replaces the reader (tests); an empty function restores the real one.
void setVolumeSerialReader(std::function<std::uint32_t()> reader);

} // namespace kplatform
