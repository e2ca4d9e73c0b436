#include "host/ConsoleIO.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace OrvalisLibrary {

std::size_t readFully(int fd, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void writeFully(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("write to standard output failed");
        done += static_cast<std::size_t>(n);
    }
}

std::string lengthPrefix(std::uint32_t size)
{
    std::string prefix(4, '\0');
    for (int i = 0; i < 4; ++i)
        prefix[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFFu);
    return prefix;
}

} // namespace OrvalisLibrary
