#pragma once
// A regular file opened for reading. Opened without blocking and checked before any read, so that a
// folder, FIFO or device named by a request is refused instead of read or waited on.
#include <cstdint>
#include <string>
#include <vector>

namespace kplatform {

class RegularFile {
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // False when the path is missing, unreadable or not a regular file.
    bool isOpen() const { return fd >= 0; }
    std::uint64_t size() const { return length; }

    // Reads up to `size` bytes at the current position; 0 at the end, -1 on a read error.
    long read(void* buffer, std::size_t size);
    // The whole file, when it holds at most `limit` bytes and reads without error.
    bool readAll(std::size_t limit, std::vector<unsigned char>& bytes);

private:
    int fd = -1;
    std::uint64_t length = 0;
};

} // namespace kplatform
