#include "platform/AtomicFile.h"

#include "platform/Folders.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kplatform {
namespace {

// `step` names the path that follows it; `shortStep` (when given) stands without the path.
[[noreturn]] void fail(const std::string& step, const std::string& path, const std::string& shortStep = std::string())
{
    const std::string system = std::strerror(errno);
    throw FileWriteError(step + " " + path + ": " + system, (shortStep.empty() ? step : shortStep) + ": " + system);
}

// ".tmp-" and 12 random letters and digits: 17 bytes, whatever the target's name.
std::string randomTemporaryName()
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[12];
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno != EINTR)
            return std::string();
        got += n > 0 ? std::size_t(n) : 0;
    }
    std::string name = ".tmp-";
    for (unsigned char r : random)
        name += kAlphabet[r % (sizeof kAlphabet - 1)];
    return name;
}

} // namespace

FileWriteError::FileWriteError(const std::string& message, const std::string& reason)
    : std::runtime_error(message), reason_(reason)
{
}

std::string writeFailureReason(const std::exception& e)
{
    const auto* failed = dynamic_cast<const FileWriteError*>(&e);
    return failed != nullptr ? failed->reason() : std::string(e.what());
}

AtomicFileWriter::AtomicFileWriter(const std::string& path, unsigned mode) : path(path), name(nameOfPath(path))
{
    const std::string folderPath = folderOfPath(path);
    folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        fail("cannot create temporary file for", path, "cannot create a temporary file");
    create(folderPath, mode);
}

AtomicFileWriter::AtomicFileWriter(int folderFd, const std::string& name, unsigned mode)
    : path(name), name(name)
{
    folder = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (folder < 0)
        fail("cannot create temporary file for", path, "cannot create a temporary file");
    create(".", mode);
}

void AtomicFileWriter::create(const std::string& folderPath, unsigned mode)
{
    for (int attempt = 0; fd < 0; ++attempt) {
        const std::string candidate = randomTemporaryName();
        if (!candidate.empty())
            fd = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporaryName = candidate;
            temporary = (folderPath == "/" ? "" : folderPath) + "/" + candidate;
        } else if (candidate.empty() || errno != EEXIST || attempt == 100) {
            const int saved = errno;
            release();
            errno = saved;
            fail("cannot create temporary file for", path, "cannot create a temporary file");
        }
    }
    if (::fchmod(fd, mode) != 0) {
        const int saved = errno;
        release();
        errno = saved;
        fail("cannot set mode of", temporary, "cannot set the mode");
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    release();
}

void AtomicFileWriter::release()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!committed && !temporaryName.empty())
        ::unlinkat(folder, temporaryName.c_str(), 0);
    temporaryName.clear();
    if (folder >= 0)
        ::close(folder);
    folder = -1;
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
    if (::renameat(folder, temporaryName.c_str(), folder, name.c_str()) != 0)
        fail("cannot replace", path);
    committed = true;
    const int dir = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
