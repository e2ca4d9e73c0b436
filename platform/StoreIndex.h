#pragma once
// The index kept beside a store's certificate files (the file "index" in the store folder): for every
// certificate file, how it looked on disk when it was read, its SHA-1 and its subject key, so that a
// lookup by fingerprint or by subject opens only the files that match. The index is used only while it
// describes the folder's files exactly and its own check sum holds. Not for use outside platform/.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kplatform {
namespace standin {
namespace detail {

// What a file looks like on disk: a changed, added or removed file changes it. Every write replaces a
// file by renaming a new one over it, so the inode tells a rewrite apart; the change time catches an
// edit in place whose modification time was set back.
struct FileStamp {
    std::string name;
    ino_t inode = 0;
    off_t size = 0;
    long long mtime = 0;  // nanoseconds
    long long ctime = 0;  // nanoseconds
    bool operator==(const FileStamp& o) const
    {
        return name == o.name && inode == o.inode && size == o.size && mtime == o.mtime && ctime == o.ctime;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The certificate files ("*.der") of a store folder in name order, each stamped without opening it.
std::vector<FileStamp> certificateFileStamps(const std::string& folder);
// The stamp of one file of the folder (all zero but the name when it is missing).
FileStamp fileStamp(const std::string& folder, const std::string& name);
// The most a file of the stores or key containers holds: a larger one is not read.
constexpr std::size_t kStoreFileLimit = 64u * 1024 * 1024;

enum class StoreFileRead {
    Read,
    NotAFile,    // no regular file (a FIFO, folder, device, socket or link) or past kStoreFileLimit: as damaged
    Unreadable,  // gone or not readable now
};
// Reads a certificate file of the folder whole, with its stamp while it was open. Opened without
// blocking or following a link: only a regular file is read.
StoreFileRead readStoreFile(const std::string& folder, const std::string& name, std::vector<unsigned char>& bytes,
                            FileStamp& stamp);

// The key a certificate is indexed under: from its subject Name encoding's smallest attribute, or "*"
// for a subject whose attributes cannot be compared (a candidate for every name).
std::string subjectKeyOf(const std::string& subjectDer);
// The keys under which a certificate whose subject equals `nameDer` attribute by attribute is indexed;
// {"*"} when any certificate may be one.
std::vector<std::string> lookupKeysOf(const std::string& nameDer);

struct IndexEntry {
    FileStamp file;
    std::string sha1;        // lower-case hex; empty: the file holds no certificate
    std::string subjectKey;  // empty when sha1 is
};

// The store folder's index as written, not yet compared with the files; nothing when it is missing or
// damaged.
std::optional<std::vector<IndexEntry>> readStoreIndex(const std::string& folder);
// The entries of an index file's text, checked as readStoreIndex checks them.
std::optional<std::vector<IndexEntry>> parseStoreIndex(std::string_view text);
// The size of the folder's index file (0 when there is none): what reading it will cost.
off_t storeIndexSize(const std::string& folder);
// Whether the index entries describe exactly the files `now` (certificateFileStamps): else it is stale.
bool indexDescribes(const std::vector<IndexEntry>& entries, const std::vector<FileStamp>& now);
// Whether the folder's index file holds exactly `text` (so it need not be written).
bool storeIndexIs(const std::string& folder, const std::string& text);
// The index file's text for the entries; empty when a file name cannot be written in it.
std::string storeIndexText(const std::vector<IndexEntry>& entries);
std::string storeIndexFile(const std::string& folder);

} // namespace detail
} // namespace standin
} // namespace kplatform
