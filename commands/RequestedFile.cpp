#include "commands/RequestedFile.h"

#include "commands/KeptFolders.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace OrvalisLibrary {

RequestedFile::RequestedFile(const std::string& path, const KeptFolders& kept)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return;
    file.reset(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (file.isOpen() && kept.hold(file.get())) {
        file.reset();
        hostData = true;
    }
}

unsigned RequestedFile::mode() const
{
    struct stat st{};
    return file.isOpen() && ::fstat(file.get(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

} // namespace OrvalisLibrary
