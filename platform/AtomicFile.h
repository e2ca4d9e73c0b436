#pragma once
// The one way to replace a file that must never be left half-written (keys, the vault, stores,
// signatures): write a temporary file beside it, fsync, rename over the target, fsync the folder.
#include <cstddef>
#include <string>

namespace kplatform {

// Throws std::runtime_error (with the path and the system's reason) when any step fails; the target
// then still holds its previous content.
void writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0600);

// The same in pieces, for content too large to hold at once: the temporary file is made by the
// constructor, filled by write and put in place by commit; without commit it is removed.
// Every call throws std::runtime_error on failure.
class AtomicFileWriter {
public:
    AtomicFileWriter(const std::string& path, unsigned mode);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const void* data, std::size_t size);
    void commit();

private:
    std::string path;
    std::string temporary;
    int fd = -1;
    bool committed = false;
};

// 0666 without the bits of the process's umask: the mode of an ordinary new file.
unsigned ordinaryFileMode();

} // namespace kplatform
