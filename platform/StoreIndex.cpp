// The subject index beside a store's files: stamps of the folder's files, and the index file's text.
#include "platform/StoreIndex.h"

#include "platform/CertDer.h"
#include "platform/HexDigests.h"
#include "platform/RegularFile.h"
#include "platform/RunsOnThreads.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <set>
#include <string_view>

namespace kplatform {
namespace standin {
namespace detail {
namespace {

// The index file's first line; parseStoreIndex refuses any text that does not start with it, and
// `sizeof kHeader - 1` is its length without the terminating null.
const char kHeader[] = "orvaliser store index 1\n";
// Label of the last line, which is followed by 64 hex digits of the SHA-256 of all text before
// that line and then a newline.
const char kSumLabel[] = "sha256 ";
const char kSuffix[] = ".der";
// A subject key keeps 16 bytes of the attribute's SHA-256, which is 32 hex characters, the length
// parseStoreIndex accepts.
constexpr std::size_t kKeyBytes = 16;
// Stamping gets one worker per 512 files, at most two, each taking 32 files at a time: 1000 files
// give min(2, 1000 / 512) = 1 and 300 files give 0.
constexpr std::size_t kStampWorkers = 2;
constexpr std::size_t kFilesPerStampWorker = 512;
constexpr std::size_t kFilesPerStampRun = 32;

// One 64-bit count of nanoseconds, so two times compare with ==; for example, 2 s and 5 ns gives
// 2000000005.
long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// Fills every field but the name, so a worker in certificateFileStamps can stamp an element in
// place and touch only that element.
void stampInPlace(FileStamp& f, const struct stat& st)
{
    f.inode = st.st_ino;
    f.size = st.st_size;
    f.mtime = nanoseconds(st.st_mtim);
    f.ctime = nanoseconds(st.st_ctim);
}

FileStamp stampOf(const std::string& name, const struct stat& st)
{
    FileStamp f;
    f.name = name;
    stampInPlace(f, st);
    return f;
}

bool isCertificateFile(const std::string& n)
{
    // Only a name ending in ".der" with at least one character before it counts; a file named
    // exactly ".der" is skipped, and the check is case-sensitive.
    const std::size_t s = sizeof kSuffix - 1;
    return n.size() > s && n.compare(n.size() - s, s, kSuffix) == 0;
}

// The first 32 hex characters of the attribute's SHA-256 hex; subjectKeyOf and lookupKeysOf both
// go through it, so an equal attribute gives an equal key.
std::string attributeKey(const std::string& attribute) { return sha256Hex(attribute).substr(0, 2 * kKeyBytes); }

// Splits the line text[begin, end) at tabs into exactly `count` fields.
bool fields(std::string_view all, std::size_t begin, std::size_t end, std::string_view* out, std::size_t count)
{
    // Each field but the last ends at the next tab and the last runs to `end`; a tab found past
    // `end` means too few fields, while surplus tabs stay inside the last field.
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t tab = i + 1 < count ? all.find('\t', begin) : end;
        if (tab == std::string_view::npos || tab > end)
            return false;
        out[i] = all.substr(begin, tab - begin);
        begin = tab + 1;
    }
    return true;
}

// A decimal number written as the index writes it: digits, a minus sign only for signed fields.
template <typename T>
bool number(std::string_view text, T& value)
{
    // Text longer than 20 characters is refused before parsing; from_chars must consume all of it,
    // so "", "12x", "+5" and out-of-range values fail, and for an unsigned T a leading '-' fails
    // too.
    if (text.empty() || text.size() > 20)
        return false;
    const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool isHex(std::string_view text, std::size_t size)
{
    // Exactly `size` characters, and upper-case digits are refused.
    return text.size() == size &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A regular file read whole into memory mapped with its pages already in place: a large index is
// read without a page fault a page or zeroing the buffer first.
class FileBuffer {
public:
    FileBuffer() = default;
    ~FileBuffer()
    {
        if (data_ != MAP_FAILED)
            ::munmap(data_, size_);
    }
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

    // An empty file or one over kStoreFileLimit is refused, so an empty index reads as missing;
    // the buffer is an anonymous private mapping that the destructor unmaps even when the read
    // fails.
    bool read(const std::string& path)
    {
        RegularFile file(path);
        if (!file.isOpen() || file.size() == 0 || file.size() > kStoreFileLimit)
            return false;
        size_ = static_cast<std::size_t>(file.size());
        data_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return data_ != MAP_FAILED && file.readExactly(data_, size_);
    }
    // Meaningful only after read returned true.
    std::string_view text() const { return std::string_view(static_cast<const char*>(data_), size_); }

private:
    void* data_ = MAP_FAILED;
    std::size_t size_ = 0;
};

} // namespace

std::vector<FileStamp> certificateFileStamps(const std::string& folder)
{
    std::vector<FileStamp> stamps;
    DIR* dir = ::opendir(folder.c_str());
    // An unreadable folder gives no stamps, the same as an empty store.
    if (!dir)
        return stamps;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // Names are collected first with zero stamps; readdir gives no order, hence the sort at
        // the end.
        if (isCertificateFile(name))
            stamps.push_back(FileStamp{std::move(name)});
    }
    // One stat a file is most of this call's cost in a large store: a few threads stamp side by side,
    // each taking the next run of files until none is left (a thread costs as much to start as a few
    // hundred stats).
    const int at = ::dirfd(dir);
    forEachInRuns(stamps.size(), kFilesPerStampRun,
                  std::min<std::size_t>(kStampWorkers, stamps.size() / kFilesPerStampWorker), [&stamps, at](std::size_t i) {
                      struct stat st{};
                      // fstatat follows links here; a file gone since readdir keeps zero fields
                      // beside its name.
                      if (::fstatat(at, stamps[i].name.c_str(), &st, 0) == 0)
                          stampInPlace(stamps[i], st);
                  });
    ::closedir(dir);
    // Name order lets indexDescribes compare the index with the folder position by position.
    std::sort(stamps.begin(), stamps.end(), [](const FileStamp& a, const FileStamp& b) { return a.name < b.name; });
    return stamps;
}

FileStamp fileStamp(const std::string& folder, const std::string& name)
{
    struct stat st{};
    // Unlike readStoreFile, stat follows a link.
    if (::stat((folder + "/" + name).c_str(), &st) != 0)
        return FileStamp{name};
    return stampOf(name, st);
}

StoreFileRead readStoreFile(const std::string& folder, const std::string& name, std::vector<unsigned char>& bytes,
                            FileStamp& stamp)
{
    RegularFile file(folder + "/" + name, RegularFile::NoLink{});
    // Non-regular or oversize input is classed before the open's success is checked; an open that
    // fails for another reason becomes Unreadable below.
    if (file.notRegular() || file.size() > kStoreFileLimit)
        return StoreFileRead::NotAFile;
    struct stat st{};
    bytes.resize(static_cast<std::size_t>(file.size()));
    // The stamp comes from the open file's status, so it describes the bytes read even if the name
    // is replaced meanwhile.
    if (!file.isOpen() || !file.status(st) || !file.readExactly(bytes.data(), bytes.size()))
        return StoreFileRead::Unreadable;
    stamp = stampOf(name, st);
    return StoreFileRead::Read;
}

std::string subjectKeyOf(const std::string& subjectDer)
{
    const std::vector<std::string> attributes =
        nameAttributes(reinterpret_cast<const unsigned char*>(subjectDer.data()), subjectDer.size());
    // No parsed attributes, or a "*" among them, gives "*"; otherwise only the smallest attribute
    // by string order is hashed, so each certificate has one key.
    if (attributes.empty() || std::find(attributes.begin(), attributes.end(), "*") != attributes.end())
        return "*";
    return attributeKey(*std::min_element(attributes.begin(), attributes.end()));
}

std::vector<std::string> lookupKeysOf(const std::string& nameDer)
{
    // An empty name, or any "*" attribute, makes every certificate a candidate.
    const std::vector<std::string> attributes =
        nameDer.empty() ? std::vector<std::string>{"*"}
                        : nameAttributes(reinterpret_cast<const unsigned char*>(nameDer.data()), nameDer.size());
    if (std::find(attributes.begin(), attributes.end(), "*") != attributes.end())
        return {"*"};
    // The certificate's key came from its smallest attribute, so every attribute's key is a
    // candidate; the set drops duplicates and sorts them.
    std::set<std::string> keys;
    for (const std::string& a : attributes)
        keys.insert(attributeKey(a));
    return std::vector<std::string>(keys.begin(), keys.end());
}

std::string storeIndexFile(const std::string& folder) { return folder + "/index"; }

std::string storeIndexText(const std::vector<IndexEntry>& entries)
{
    // After the header, one line per entry: name, inode, size, mtime, ctime, sha1 and subject key,
    // separated by tabs; an entry without a certificate writes "-" in both of the last two fields.
    std::string text = kHeader;
    for (const IndexEntry& e : entries) {
        const std::string& n = e.file.name;
        // A tab or newline in a name would break the line format, so the whole text is refused and
        // no index is written.
        if (std::any_of(n.begin(), n.end(), [](char c) { return c == '\t' || c == '\n'; }))
            return std::string();
        text += n + '\t' + std::to_string(e.file.inode) + '\t' + std::to_string(e.file.size) + '\t' +
                std::to_string(e.file.mtime) + '\t' + std::to_string(e.file.ctime) + '\t' +
                (e.sha1.empty() ? "-" : e.sha1) + '\t' + (e.sha1.empty() ? "-" : e.subjectKey) + '\n';
    }
    const std::string sum = sha256Hex(text);
    // An empty sum means hashing failed, and no text is returned.
    if (sum.empty())
        return std::string();
    return text + kSumLabel + sum + '\n';
}

bool storeIndexIs(const std::string& folder, const std::string& text)
{
    FileBuffer held;
    // Byte-for-byte comparison; a missing or empty index file never equals.
    return held.read(storeIndexFile(folder)) && held.text() == text;
}

std::optional<std::vector<IndexEntry>> readStoreIndex(const std::string& folder)
{
    FileBuffer file;
    if (!file.read(storeIndexFile(folder)))
        return std::nullopt;
    return parseStoreIndex(file.text());
}

std::optional<std::vector<IndexEntry>> parseStoreIndex(std::string_view text)
{
    if (text.compare(0, sizeof kHeader - 1, kHeader) != 0)
        return std::nullopt;
    // The check sum line ends the file and covers everything before it.
    const std::size_t sumLength = sizeof kSumLabel - 1 + 64 + 1;
    if (text.size() < sizeof kHeader - 1 + sumLength || text.back() != '\n')
        return std::nullopt;
    const std::size_t body = text.size() - sumLength;
    // The sum must follow a newline and match the SHA-256 of everything before it; an empty
    // computed hash cannot match 64 characters.
    if (text.compare(body, sizeof kSumLabel - 1, kSumLabel) != 0 || (body > 0 && text[body - 1] != '\n') ||
        text.compare(body + sizeof kSumLabel - 1, 64, sha256Hex(text.substr(0, body))) != 0)
        return std::nullopt;

    std::vector<IndexEntry> entries;
    std::size_t at = sizeof kHeader - 1;
    // One entry per newline of the body.
    entries.reserve(static_cast<std::size_t>(std::count(text.begin() + at, text.begin() + body, '\n')));
    std::string_view f[7];
    while (at < body) {
        const std::size_t end = text.find('\n', at);
        // Each line must end in a newline before the sum line and split into exactly seven fields.
        if (end == std::string_view::npos || end >= body || !fields(text, at, end, f, 7))
            return std::nullopt;
        at = end + 1;
        IndexEntry e;
        if (!number(f[1], e.file.inode) || !number(f[2], e.file.size) || !number(f[3], e.file.mtime) ||
            !number(f[4], e.file.ctime))
            return std::nullopt;
        e.file.name = f[0];
        // Either both last fields are "-", or a 40-digit SHA-1 comes with "*" or a 32-digit key;
        // any other mix is damage.
        if (f[5] != "-") {
            if (!isHex(f[5], 40) || !(f[6] == "*" || isHex(f[6], 2 * kKeyBytes)))
                return std::nullopt;
            e.sha1 = f[5];
            e.subjectKey = f[6];
        } else if (f[6] != "-") {
            return std::nullopt;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

off_t storeIndexSize(const std::string& folder)
{
    struct stat st{};
    // 0 for a missing index or one that is not a regular file.
    return ::stat(storeIndexFile(folder).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

bool indexDescribes(const std::vector<IndexEntry>& entries, const std::vector<FileStamp>& now)
{
    // A positional comparison, which relies on both lists being in name order; any difference of
    // count or stamp means stale.
    if (entries.size() != now.size())
        return false;
    for (std::size_t i = 0; i < now.size(); ++i)
        if (entries[i].file != now[i])
            return false;
    return true;
}

} // namespace detail
} // namespace standin
} // namespace kplatform
