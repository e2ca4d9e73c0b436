/*
 * Opens files read-only and non-blocking, then checks with fstat that the file is regular before
 * keeping the descriptor, so FIFOs and devices are never read or waited on. Both open and reopened
 * finish in opened, which records the size seen at that moment; readAll reads exactly that size
 * and then checks that nothing follows it.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kplatform {

RegularFile::RegularFile(const std::string& path) { open(path, 0); }

RegularFile::RegularFile(const std::string& path, NoLink) { open(path, O_NOFOLLOW); }

RegularFile RegularFile::reopened(int located)
{
    RegularFile file;
    struct stat st{};
    // A bad or unstattable descriptor gives a closed file that is not marked notRegular.
    if (located < 0 || ::fstat(located, &st) != 0)
        return file;
    if (!S_ISREG(st.st_mode)) {
        file.other = true;
        return file;
    }
    // The path is the descriptor's own, so it opens that same file: its status is the one just taken.
    file.fd.reset(::open(reopenPathOf(located).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd.isOpen())
        file.opened(st);
    return file;
}

void RegularFile::open(const std::string& path, int flags)
{
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags));
    // A link refused, a socket, or a device without its driver.
    other = !fd.isOpen() && (errno == ELOOP || errno == ENXIO || errno == ENODEV);
    struct stat st{};
    if (fd.isOpen() && (!status(st) || !S_ISREG(st.st_mode))) {
        // st_mode stays zero when fstat failed, so other is set only when a status was read and is
        // not regular.
        other = st.st_mode != 0;
        fd.reset();
    }
    if (fd.isOpen())
        opened(st);
}

void RegularFile::opened(const struct stat& st)
{
    length = std::uint64_t(st.st_size);
    if (length > kReadAheadFrom)
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

long RegularFile::read(void* buffer, std::size_t size)
{
    if (!fd.isOpen())
        return -1;
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, size);
        // Interrupted reads are retried; other errors return -1.
        if (count < 0 && errno == EINTR)
            continue;
        return long(count);
    }
}

bool RegularFile::seek(std::uint64_t offset)
{
    // Larger offsets would turn negative as off_t, and success needs lseek to land exactly on the
    // offset.
    return fd.isOpen() && offset <= std::uint64_t(INT64_MAX) && ::lseek(fd.get(), off_t(offset), SEEK_SET) == off_t(offset);
}

bool RegularFile::readAll(std::size_t limit, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    if (!fd.isOpen() || length > limit)
        return false;
    bytes.resize(std::size_t(length));
    unsigned char more = 0;
    // Reads from the current position. The extra one-byte read must find the end: a file of 10
    // bytes at open that has grown to 12 returns 1 there and is refused.
    if (!readExactly(bytes.data(), bytes.size()) || read(&more, 1) != 0) {
        bytes.clear();
        return false;
    }
    return true;
}

bool RegularFile::status(struct stat& st) const { return fd.isOpen() && ::fstat(fd.get(), &st) == 0; }

bool RegularFile::readExactly(void* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const long count = read(static_cast<char*>(buffer) + done, size - done);
        // An early end (0) and an error (-1) both fail, leaving the buffer partly filled.
        if (count <= 0)
            return false;
        done += std::size_t(count);
    }
    return true;
}

} // namespace kplatform
