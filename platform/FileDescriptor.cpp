/*
 * Owns one descriptor, which is closed when it is replaced or destroyed, and reads back the file's
 * path through /proc/self/fd.
 */
#include "platform/FileDescriptor.h"

#include <unistd.h>

#include <climits>

namespace kplatform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // The self-check keeps x = std::move(x) from closing the descriptor it holds.
    if (this != &other) {
        reset(other.fd);
        other.fd = -1;
    }
    return *this;
}

void FileDescriptor::reset(int other)
{
    if (fd >= 0)
        ::close(fd);
    fd = other;
}

std::string reopenPathOf(int fd)
{
    return fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : std::string();
}

std::string realPathOf(int fd)
{
    if (fd < 0)
        return std::string();
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink(reopenPathOf(fd).c_str(), &path[0], path.size());
    // A length that fills the buffer may be truncated, and a target that does not start with "/"
    // names no path.
    if (length <= 0 || std::size_t(length) >= path.size() || path[0] != '/')
        return std::string();
    path.resize(std::size_t(length));
    return path;
}

} // namespace kplatform
