#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kplatform {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { int f = fd_; fd_ = -1; return f; }
private:
    int fd_;
};

// `step` names the path that follows it; `shortStep` (when given) stands without the path.
[[noreturn]] void fail(const std::string& step, const std::string& path, const std::string& shortStep = std::string())
{
    const std::string system = std::strerror(errno);
    throw FileWriteError(step + " " + path + ": " + system, (shortStep.empty() ? step : shortStep) + ": " + system);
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

void writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode)
{
    std::string::size_type slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        fail("cannot create temporary file for", path, "cannot create a temporary file");
    const std::string tmp(name.data());
    bool renamed = false;
    struct Cleanup {
        const std::string& tmp;
        bool& renamed;
        ~Cleanup() { if (!renamed) ::unlink(tmp.c_str()); }
    } cleanup{tmp, renamed};

    if (::fchmod(fd.get(), mode) != 0)
        fail("cannot set mode of", tmp, "cannot set the mode");
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", tmp);
        }
        done += size_t(w);
    }
    if (::fsync(fd.get()) != 0)
        fail("cannot sync", tmp);
    if (::close(fd.release()) != 0)
        fail("cannot close", tmp);
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        fail("cannot replace", path);
    renamed = true;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

} // namespace kplatform
