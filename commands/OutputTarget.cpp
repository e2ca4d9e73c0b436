#include "commands/OutputTarget.h"

#include "commands/KeptFolders.h"
#include "commands/SignatureFile.h"
#include "platform/Folders.h"
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace OrvalisLibrary {
namespace {

constexpr int kMaxLinks = 40;

bool isName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX;
}

// A path the kernel could take: shorter than PATH_MAX, no part longer than NAME_MAX. One pass.
bool takeablePath(const std::string& path)
{
    if (path.empty() || path.size() >= PATH_MAX)
        return false;
    std::size_t part = 0;
    for (char c : path) {
        part = c == '/' ? 0 : part + 1;
        if (part > NAME_MAX)
            return false;
    }
    return true;
}

// What is at `name` in `folder` may be replaced: nothing, an empty regular file, or a signature.
// `stat` is what fstatat found there.
bool replaceable(int folder, const std::string& name, const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return false;
    if (st.st_size == 0)
        return true;
    const kplatform::FileDescriptor existing(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!existing.isOpen())
        return false;
    kplatform::RegularFile file(kplatform::reopenPathOf(existing.get()));
    return holdsSignature(file);
}

// Follows the name from the output's folder: every folder passed on the way (the output's own, and
// those that links at the name lead to, in turn) is outside the kept folders, and what is found at the
// end may be replaced. A link is never written through (the rename replaces the link itself); one that
// leads into a kept folder still refuses the output.
bool mayWrite(int outputFolder, const std::string& outputName, const KeptFolders& kept)
{
    kplatform::FileDescriptor owned;
    int folder = outputFolder;
    std::string name = outputName;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        if (kept.hold(folder))
            return false;
        struct stat st{};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;  // a new name, or a link to one
        if (!S_ISLNK(st.st_mode))
            return replaceable(folder, name, st);
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(folder, name.c_str(), &target[0], target.size());
        if (length <= 0 || std::size_t(length) >= target.size())
            return false;
        target.resize(std::size_t(length));
        name = kplatform::nameOfPath(target);
        if (!isName(name))
            return false;  // a link to a folder
        kplatform::FileDescriptor next(
            ::openat(folder, kplatform::folderOfPath(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next.isOpen())
            return false;
        owned = std::move(next);
        folder = owned.get();
    }
    return false;  // the links do not end
}

} // namespace

OutputTarget::OutputTarget(const std::string& path, const KeptFolders& kept) : name_(kplatform::nameOfPath(path))
{
    if (!takeablePath(path) || !isName(name_))
        return;
    folder_.reset(::open(kplatform::folderOfPath(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    allowed_ = folder_.isOpen() && mayWrite(folder_.get(), name_, kept);
}

} // namespace OrvalisLibrary
