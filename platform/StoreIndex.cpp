// The subject index beside a store's files: stamps of the folder's files, and the index file's text.
#include "platform/StoreIndex.h"

#include "platform/CertDer.h"

#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

namespace kplatform {
namespace standin {
namespace detail {
namespace {

const char kHeader[] = "orvaliser store index 1\n";
const char kSumLabel[] = "sha256 ";
const char kSuffix[] = ".der";
constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kStampWorkers = 8;
constexpr std::size_t kFilesPerStampWorker = 128;

std::string hexOf(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string sha256Hex(const char* data, std::size_t length, std::size_t bytes = 32)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, md, &size, EVP_sha256(), nullptr) != 1)
        return std::string();
    return hexOf(md, std::min<std::size_t>(bytes, size));
}

std::string sha256Hex(const std::string& text, std::size_t bytes = 32) { return sha256Hex(text.data(), text.size(), bytes); }

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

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
    const std::size_t s = sizeof kSuffix - 1;
    return n.size() > s && n.compare(n.size() - s, s, kSuffix) == 0;
}

std::string attributeKey(const std::string& attribute) { return sha256Hex(attribute, kKeyBytes); }

// Splits the line text[begin, end) at tabs into exactly `count` fields.
bool fields(const std::string& text, std::size_t begin, std::size_t end, std::string_view* out, std::size_t count)
{
    const std::string_view all(text);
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
    if (text.empty() || text.size() > 20)
        return false;
    const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool isHex(std::string_view text, std::size_t size)
{
    return text.size() == size &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool readAll(const std::string& path, std::string& out, struct stat& st)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < out.size()) {
            const ssize_t r = ::read(fd, &out[done], out.size() - done);
            if (r < 0 && errno == EINTR)
                continue;
            ok = r > 0;
            done += r > 0 ? static_cast<std::size_t>(r) : 0;
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

std::vector<FileStamp> certificateFileStamps(const std::string& folder)
{
    std::vector<FileStamp> stamps;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return stamps;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (isCertificateFile(name))
            stamps.push_back(FileStamp{std::move(name)});
    }
    // One stat a file is most of this call's cost in a large store; slices of the folder are stamped side
    // by side, each worker writing only its own stamps.
    const int at = ::dirfd(dir);
    auto stampSlice = [&stamps, at](std::size_t begin, std::size_t end) noexcept {
        for (std::size_t i = begin; i < end; ++i) {
            struct stat st{};
            if (::fstatat(at, stamps[i].name.c_str(), &st, 0) == 0)
                stampInPlace(stamps[i], st);
        }
    };
    const std::size_t workers = std::min<std::size_t>(kStampWorkers, stamps.size() / kFilesPerStampWorker);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    const std::size_t slice = workers > 1 ? (stamps.size() + workers - 1) / workers : stamps.size();
    try {
        for (std::size_t w = 1; w < workers; ++w)
            threads.emplace_back(stampSlice, w * slice, std::min(stamps.size(), (w + 1) * slice));
    } catch (const std::system_error&) {
        // No more threads: this one stamps what was not handed out.
        stampSlice((threads.size() + 1) * slice, stamps.size());
    }
    stampSlice(0, std::min(slice, stamps.size()));
    for (std::thread& t : threads)
        t.join();
    ::closedir(dir);
    std::sort(stamps.begin(), stamps.end(), [](const FileStamp& a, const FileStamp& b) { return a.name < b.name; });
    return stamps;
}

FileStamp fileStamp(const std::string& folder, const std::string& name)
{
    struct stat st{};
    if (::stat((folder + "/" + name).c_str(), &st) != 0)
        return FileStamp{name};
    return stampOf(name, st);
}

bool readStoreFile(const std::string& folder, const std::string& name, std::string& bytes, FileStamp& stamp)
{
    struct stat st{};
    if (!readAll(folder + "/" + name, bytes, st))
        return false;
    stamp = stampOf(name, st);
    return true;
}

std::string subjectKeyOf(const std::string& subjectDer)
{
    const std::vector<std::string> attributes =
        nameAttributes(reinterpret_cast<const unsigned char*>(subjectDer.data()), subjectDer.size());
    if (attributes.empty() || std::find(attributes.begin(), attributes.end(), "*") != attributes.end())
        return "*";
    return attributeKey(*std::min_element(attributes.begin(), attributes.end()));
}

std::vector<std::string> lookupKeysOf(const std::string& nameDer)
{
    const std::vector<std::string> attributes =
        nameDer.empty() ? std::vector<std::string>{"*"}
                        : nameAttributes(reinterpret_cast<const unsigned char*>(nameDer.data()), nameDer.size());
    if (std::find(attributes.begin(), attributes.end(), "*") != attributes.end())
        return {"*"};
    std::set<std::string> keys;
    for (const std::string& a : attributes)
        keys.insert(attributeKey(a));
    return std::vector<std::string>(keys.begin(), keys.end());
}

std::string storeIndexFile(const std::string& folder) { return folder + "/index"; }

std::string storeIndexText(const std::vector<IndexEntry>& entries)
{
    std::string text = kHeader;
    for (const IndexEntry& e : entries) {
        const std::string& n = e.file.name;
        if (std::any_of(n.begin(), n.end(), [](char c) { return c == '\t' || c == '\n'; }))
            return std::string();
        text += n + '\t' + std::to_string(e.file.inode) + '\t' + std::to_string(e.file.size) + '\t' +
                std::to_string(e.file.mtime) + '\t' + std::to_string(e.file.ctime) + '\t' +
                (e.sha1.empty() ? "-" : e.sha1) + '\t' + (e.sha1.empty() ? "-" : e.subjectKey) + '\n';
    }
    const std::string sum = sha256Hex(text);
    if (sum.empty())
        return std::string();
    return text + kSumLabel + sum + '\n';
}

bool storeIndexIs(const std::string& folder, const std::string& text)
{
    std::string held;
    struct stat st{};
    return readAll(storeIndexFile(folder), held, st) && held == text;
}

std::optional<std::vector<IndexEntry>> readStoreIndex(const std::string& folder, const std::vector<FileStamp>& now)
{
    std::string text;
    struct stat st{};
    if (!readAll(storeIndexFile(folder), text, st) || text.compare(0, sizeof kHeader - 1, kHeader) != 0)
        return std::nullopt;
    // The check sum line ends the file and covers everything before it.
    const std::size_t sumLength = sizeof kSumLabel - 1 + 64 + 1;
    if (text.size() < sizeof kHeader - 1 + sumLength || text.back() != '\n')
        return std::nullopt;
    const std::size_t body = text.size() - sumLength;
    if (text.compare(body, sizeof kSumLabel - 1, kSumLabel) != 0 || (body > 0 && text[body - 1] != '\n') ||
        text.compare(body + sizeof kSumLabel - 1, 64, sha256Hex(text.data(), body)) != 0)
        return std::nullopt;

    std::vector<IndexEntry> entries;
    entries.reserve(now.size());
    std::size_t at = sizeof kHeader - 1;
    std::string_view f[7];
    while (at < body) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos || end >= body || entries.size() >= now.size() || !fields(text, at, end, f, 7))
            return std::nullopt;
        at = end + 1;
        IndexEntry e;
        if (!number(f[1], e.file.inode) || !number(f[2], e.file.size) || !number(f[3], e.file.mtime) ||
            !number(f[4], e.file.ctime))
            return std::nullopt;
        e.file.name = f[0];
        if (e.file != now[entries.size()])
            return std::nullopt;  // stale: the folder's files changed since it was written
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
    if (entries.size() != now.size())
        return std::nullopt;
    return entries;
}

} // namespace detail
} // namespace standin
} // namespace kplatform
