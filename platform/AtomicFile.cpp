#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace kplatform {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& path, unsigned mode) : path(path)
{
    std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        fail("cannot create temporary file for", path);
    temporary = name.data();
    if (::fchmod(fd, mode) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        fail("cannot set mode of", temporary);
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (fd >= 0)
        ::close(fd);
    if (!committed)
        ::unlink(temporary.c_str());
}

void AtomicFileWriter::write(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, bytes + done, size - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", temporary);
        }
        done += std::size_t(w);
    }
}

void AtomicFileWriter::commit()
{
    if (::fsync(fd) != 0)
        fail("cannot sync", temporary);
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0)
        fail("cannot close", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        fail("cannot replace", path);
    committed = true;
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode)
{
    AtomicFileWriter writer(path, mode);
    writer.write(bytes.data(), bytes.size());
    writer.commit();
}

unsigned ordinaryFileMode()
{
    // The umask as the kernel reports it; reading it never changes it (umask(2) would, for a moment).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0)
            return 0666u & ~unsigned(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 0644;
}

} // namespace kplatform
