#pragma once
// A regular file opened for reading. Opened without blocking and checked before any read, so that a
// folder, FIFO or device named by a request is refused instead of read or waited on.
#include "platform/FileDescriptor.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kplatform {

class RegularFile {
public:
    explicit RegularFile(const std::string& path);

    // False when the path is missing, unreadable or not a regular file.
    bool isOpen() const { return fd.isOpen(); }
    std::uint64_t size() const { return length; }

    // Reads up to `size` bytes at the current position; 0 at the end, -1 on a read error.
    long read(void* buffer, std::size_t size);
    // Moves the position to `offset` bytes from the start; false when the file cannot seek.
    bool seek(std::uint64_t offset);
    // The whole file, when it holds at most `limit` bytes and reads without error: exactly the size
    // found when it was opened, and nothing after it (a file that grew or shrank meanwhile is refused).
    bool readAll(std::size_t limit, std::vector<unsigned char>& bytes);

    // Opened as above, but a symbolic link at the path is refused as a FIFO is.
    struct NoLink {};
    RegularFile(const std::string& path, NoLink);
    // The file that `located` refers to (a descriptor of any kind, O_PATH included), opened anew for
    // reading only when fstat finds a regular file there: a device or FIFO is never opened.
    static RegularFile reopened(int located);
    // Whether what stands at the path is no regular file (a FIFO, folder, device, socket, or a refused
    // link), rather than missing or unreadable.
    bool notRegular() const { return other; }
    // The open file's status (fstat); false when it cannot be had.
    bool status(struct stat& st) const;
    // Reads exactly `size` bytes at the current position; false when the file ends first or a read fails.
    bool readExactly(void* buffer, std::size_t size);

private:
    // Files larger than this are read ahead more eagerly (a hint, not worth a call for small files).
    static constexpr std::uint64_t kReadAheadFrom = 1048576;

    RegularFile() = default;
    void open(const std::string& path, int flags);
    void opened(const struct stat& st);

    FileDescriptor fd;
    std::uint64_t length = 0;
    bool other = false;
};

} // namespace kplatform
