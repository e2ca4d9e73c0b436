/*
 * Replaces a file by writing a temporary file in the same folder and renaming it over the target.
 * AtomicFileWriter's constructor opens the folder and, through create, makes an unnamed O_TMPFILE
 * file; where that is refused, or namedTemporariesOnly is set, it creates a file under a random
 * ".tmp-" name with O_EXCL instead. write fills the file. commit syncs it, links an unnamed file
 * under a fresh random name, closes it, renames it over the target and syncs the folder. release,
 * run by the destructor, closes both descriptors and unlinks a named temporary unless commit
 * reached the rename. removeStaleTemporaries deletes leftovers of the same name shape.
 */
#include "platform/AtomicFile.h"

#include "platform/FileDescriptor.h"
#include "platform/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace kplatform {
namespace {

// `step` names the path that follows it; `shortStep` (when given) stands without the path.
[[noreturn]] void fail(const std::string& step, const std::string& path, const std::string& shortStep = std::string())
{
    // errno is turned into text before any string of the message is built, so the reported reason
    // is the failing step's own.
    const std::string system = std::strerror(errno);
    throw FileWriteError(step + " " + path + ": " + system, (shortStep.empty() ? step : shortStep) + ": " + system);
}

const char kTemporaryPrefix[] = ".tmp-";
constexpr std::size_t kTemporaryRandomLength = 12;

// Read by create on each construction; changed only through useNamedTemporariesOnly.
std::atomic<bool> namedTemporariesOnly{false};

// ".tmp-" and 12 random letters and digits: 17 bytes, whatever the target's name. "" (errno set) when
// no random bytes can be had.
std::string randomTemporaryName()
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[kTemporaryRandomLength];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted. The loop keeps filling until
    // all 12 bytes are had; on EINTR n is -1 and adds nothing.
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno != EINTR)
            return std::string();
        got += n > 0 ? std::size_t(n) : 0;
    }
    std::string name = kTemporaryPrefix;
    for (unsigned char r : random)
        name += kAlphabet[r % (sizeof kAlphabet - 1)];
    return name;
}

// True only for ".tmp-" followed by exactly 12 ASCII letters or digits and nothing more. strncmp
// stops at the terminator of a shorter name, and the loop rejects '\0' as non-alphanumeric, so no
// read passes the name's end.
bool isTemporaryName(const char* name)
{
    const std::size_t prefix = sizeof kTemporaryPrefix - 1;
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0)
        return false;
    for (std::size_t i = prefix; i < prefix + kTemporaryRandomLength; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return name[prefix + kTemporaryRandomLength] == '\0';
}

// Gives a fresh temporary name to whatever `place` puts into the folder, trying again while a name is
// taken (EEXIST). Returns the name, or "" with errno set.
template <typename Place>
std::string placeUnderTemporaryName(Place place)
{
    // Up to 101 candidates are tried. Only EEXIST (a taken name) leads to another try; any other
    // failure returns at once with place's errno.
    for (int attempt = 0; attempt <= 100; ++attempt) {
        const std::string candidate = randomTemporaryName();
        if (candidate.empty())
            return candidate;
        if (place(candidate))
            return candidate;
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

// An unnamed regular file in the folder, or -1 with errno set. EOPNOTSUPP also when /proc cannot
// show it: it could never be given a name.
int openUnnamed(int folder, unsigned mode)
{
    // Creation is subject to the umask, so create sets the exact mode again with fchmod
    // afterwards.
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 07777);
    if (fd < 0)
        return -1;
    struct stat own{};
    struct stat shown{};
    // commit can name the file only through the path reopenPathOf gives, so that path must lead to
    // this same inode. A mismatch or a failure counts as unsupported, which sends create to a
    // named file.
    if (::fstat(fd, &own) != 0 || ::stat(reopenPathOf(fd).c_str(), &shown) != 0 || own.st_dev != shown.st_dev ||
        own.st_ino != shown.st_ino) {
        ::close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    return fd;
}

// What a file system (or a kernel) that does not offer unnamed files answers.
bool refusesUnnamed(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

} // namespace

FileWriteError::FileWriteError(const std::string& message, const std::string& reason)
    : std::runtime_error(message), reason_(reason)
{
}

std::string writeFailureReason(const std::exception& e)
{
    // Only FileWriteError carries a reason without a path; any other exception falls back to its
    // what().
    const auto* failed = dynamic_cast<const FileWriteError*>(&e);
    return failed != nullptr ? failed->reason() : std::string(e.what());
}

// name is the target's last component. The folder is opened O_PATH and held, so the temporary and
// the rename use that folder even if its path changes meanwhile.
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
    // A duplicate, so release may close it without touching the caller's descriptor; path is only
    // the name here, for messages.
    folder = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (folder < 0)
        fail("cannot create temporary file for", path, "cannot create a temporary file");
    create(".", mode);
}

void AtomicFileWriter::create(const std::string& folderPath, unsigned mode)
{
    // When unnamed files are off, fd stays -1 and the named branch below runs.
    if (!namedTemporariesOnly)
        fd = openUnnamed(folder, mode);
    if (fd >= 0) {
        temporary = "temporary file for " + path;
    } else if (namedTemporariesOnly || refusesUnnamed(errno)) {
        temporaryName = placeUnderTemporaryName([this](const std::string& candidate) {
            // O_EXCL makes a taken name fail with EEXIST, which brings a new candidate; the file
            // starts at 0600 until fchmod sets its mode.
            fd = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd >= 0;
        });
        // For the folder "/" this gives "/.tmp-…" rather than "//.tmp-…".
        temporary = (folderPath == "/" ? "" : folderPath) + "/" + temporaryName;
    }
    if (fd < 0) {
        // The constructor is about to throw, so the destructor will not run: release here closes
        // the folder and removes a named temporary. errno is saved around it so fail reports the
        // original cause.
        const int saved = errno;
        release();
        errno = saved;
        fail("cannot create temporary file for", path, "cannot create a temporary file");
    }
    // fchmod sets the exact mode, free of the umask applied at creation.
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
    // A named temporary is unlinked only before commit's rename; after the rename that name no
    // longer exists.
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
        // write may store fewer bytes than asked; the loop resumes at the first unwritten byte and
        // retries on EINTR.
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
    // Synced before it gets any name, so the target is never replaced by content that is not yet
    // on disk.
    if (::fsync(fd) != 0)
        fail("cannot sync", temporary);
    if (temporaryName.empty()) {
        // Complete and synced: only now does the unnamed file get a name, beside the target.
        const std::string shown = reopenPathOf(fd);
        // linkat with AT_SYMLINK_FOLLOW on the /proc path gives the unnamed file a name in the
        // held folder. A taken name fails with EEXIST and is retried.
        temporaryName = placeUnderTemporaryName([this, &shown](const std::string& candidate) {
            return ::linkat(AT_FDCWD, shown.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (temporaryName.empty())
            fail("cannot replace", path);
    }
    // fd is cleared before close, so release (run if close or rename throws) does not close it a
    // second time.
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0)
        fail("cannot close", temporary);
    // The rename replaces the target in one step, so readers see either the old or the new
    // content. If it fails, release unlinks the temporary.
    if (::renameat(folder, temporaryName.c_str(), folder, name.c_str()) != 0)
        fail("cannot replace", path);
    committed = true;
    // Syncing the folder makes the rename itself durable. Its failure is not reported, since the
    // new content is already in place.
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

void removeStaleTemporaries(const std::string& folderPath)
{
    // Opened O_RDONLY rather than O_PATH because fdopendir must read it; the same fd also anchors
    // fstatat and unlinkat.
    const int fd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Once fdopendir succeeds, closedir closes fd; only when it fails is fd closed here.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat st{};
        // AT_SYMLINK_NOFOLLOW plus S_ISREG leaves a symlink or folder with a matching name alone.
        if (isTemporaryName(entry->d_name) && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            ::unlinkat(fd, entry->d_name, 0);
    }
}

void useNamedTemporariesOnly(bool on)
{
    namedTemporariesOnly = on;
}

unsigned ordinaryFileMode()
{
    // The umask as the kernel reports it; reading it never changes it (umask(2) would, for a moment).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // For example, "Umask:\t0022" parses as octal 022 (strtoul skips the tab), giving 0666 &
        // ~022 = 0644.
        if (line.compare(0, 6, "Umask:") == 0)
            return 0666u & ~unsigned(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    // Used when no Umask line is found, for example when /proc is not mounted.
    return 0644;
}

} // namespace kplatform
