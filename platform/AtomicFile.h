#pragma once
// The one way to replace a file that must never be left half-written (keys, the vault, stores,
// signatures): write a temporary file beside it, fsync, rename over the target, fsync the folder.
// The temporary file has no name while it is written (O_TMPFILE), so a killed writer leaves nothing; it is
// linked under a short name of fixed length only once complete and synced, then renamed over the target.
// Where the file system refuses unnamed files (or /proc is missing) it is created under that name at once.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace kplatform {

// A failed step: what() names the path; reason() only the step and the system's reason, for texts that
// name the file by its role instead ("cannot write: No space left on device").
class FileWriteError : public std::runtime_error {
public:
    FileWriteError(const std::string& message, const std::string& reason);
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// The reason of a failed write without its path: FileWriteError's reason(), else what().
std::string writeFailureReason(const std::exception& e);

// Throws FileWriteError when any step fails; the target then still holds its previous content.
void writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0600);

// The same in pieces, for content too large to hold at once: the temporary file is made by the
// constructor, filled by write and put in place by commit; without commit it is removed.
// Every call throws FileWriteError on failure.
class AtomicFileWriter {
public:
    AtomicFileWriter(const std::string& path, unsigned mode);
    // The target `name` inside the open folder `folder` (a descriptor the caller keeps; the writer holds a
    // duplicate): the temporary file and the rename stay in that folder whatever its path becomes.
    AtomicFileWriter(int folder, const std::string& name, unsigned mode);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const void* data, std::size_t size);
    void commit();

private:
    void create(const std::string& folderPath, unsigned mode);
    void release();

    std::string path;
    std::string name;           // the target's name in its folder
    std::string temporaryName;  // the temporary file's name in the same folder; "" while it has none
    std::string temporary;      // its path, for messages
    int folder = -1;            // the folder, held open so both names stay in the same one
    int fd = -1;
    bool committed = false;
};

// Removes the temporary files a killed writer left in `folder`: regular files named exactly as this writer
// names them (".tmp-" and 12 letters or digits). Only for folders of the host's own, and only while the
// lock that every writer there holds is held. Failures are ignored: a leftover stays until next time.
void removeStaleTemporaries(const std::string& folder);

// For tests: writers act as on a file system that refuses unnamed files while this is set.
void useNamedTemporariesOnly(bool on);

// 0666 without the bits of the process's umask: the mode of an ordinary new file.
unsigned ordinaryFileMode();

} // namespace kplatform
