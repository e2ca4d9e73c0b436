#include "commands/OutputTarget.h"

#include "commands/KeptFolders.h"
#include "commands/SignatureFile.h"
#include "platform/Folders.h"
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

namespace OrvalisLibrary {
namespace {

bool isName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX;
}

// A path the kernel could take, naming a file: no NUL, shorter than PATH_MAX, no part longer than NAME_MAX.
bool takeablePath(const std::string& path)
{
    if (path.empty() || path.size() >= PATH_MAX)
        return false;
    std::size_t part = 0;
    for (char c : path) {
        if (c == '\0')
            return false;
        part = c == '/' ? 0 : part + 1;
        if (part > NAME_MAX)
            return false;
    }
    return true;
}

// What is at `name` in `folder` may be replaced: nothing, an empty regular file, or a signature. A link
// is never replaced nor written through, whatever it leads to.
bool mayWrite(int folder, const std::string& name, const KeptFolders& kept)
{
    if (kept.refuseOutput(folder, name))
        return false;
    struct stat st{};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return false;
    if (st.st_size == 0)
        return true;
    const kplatform::FileDescriptor existing(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    kplatform::RegularFile file = kplatform::RegularFile::reopened(existing.get());
    return holdsSignature(file);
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
