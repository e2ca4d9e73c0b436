#pragma once
// A file named by a request, looked up once (links followed) and held without opening it for reading.
// One among the host's own files is not held: it is taken as one that does not exist, and so is a
// path holding a NUL or one the system cannot look up.
#include "platform/FileDescriptor.h"
#include "platform/RegularFile.h"

#include <string>

namespace OrvalisLibrary {

class KeptFolders;

class RequestedFile {
public:
    RequestedFile(const std::string& path, const KeptFolders& kept);

    bool isHostData() const { return hostData; }
    // Something other than host data is there.
    bool exists() const { return file.isOpen(); }
    // The permission bits of what is there (0 when nothing is).
    unsigned mode() const;
    // What is there opened for reading, when it is a regular file; a folder, FIFO or device is never
    // opened (the result is then not open).
    kplatform::RegularFile open() const { return kplatform::RegularFile::reopened(file.get()); }

private:
    kplatform::FileDescriptor file;
    bool hostData = false;
};

} // namespace OrvalisLibrary
