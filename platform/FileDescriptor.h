#pragma once
// An open file descriptor owned by one object, and where the file it refers to lies.
#include <string>

namespace kplatform {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool isOpen() const { return fd >= 0; }
    int get() const { return fd; }
    void reset(int other = -1);

private:
    int fd = -1;
};

// The absolute path the kernel gives for an open file or folder (its real path: every link and ".."
// resolved), or "" when it cannot be told.
std::string realPathOf(int fd);

// "/proc/self/fd/N": opening it opens the same file again (also one held with O_PATH), without
// looking its path up anew.
std::string reopenPathOf(int fd);

} // namespace kplatform
