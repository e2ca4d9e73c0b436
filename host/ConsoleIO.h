#pragma once
// Whole-buffer reads and writes on a file descriptor, looping over partial transfers.
#include <cstddef>
#include <cstdint>
#include <string>

namespace OrvalisLibrary {

// The largest length prefix taken as a request (64 MiB); a larger one counts as a failed read.
constexpr std::uint32_t kMaxRequestBytes = 64u * 1024u * 1024u;

// Reads until `size` bytes arrived, the input ended or a read failed; returns the count read.
std::size_t readFully(int fd, char* buffer, std::size_t size);

// Writes all of `bytes`; throws std::runtime_error when a write fails.
void writeFully(int fd, const std::string& bytes);

// The 4-byte little-endian length prefix of `size`.
std::string lengthPrefix(std::uint32_t size);

} // namespace OrvalisLibrary
