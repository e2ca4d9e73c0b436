#include "signer/ext/VaultStorage.h"

#include "host/base/Base64.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "signer/Exceptions.h"
#include "signer/ext/VaultLock.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace kestro {
namespace signer {
namespace ext {
namespace {

const char* const kVaultFolder = ".Orvalis";
const char* const kPieceFolder1 = "Orvalis/";
const char* const kPieceFolder2 = "{71192FE0-B7F9-4B0D-762B-0FC432265431}";
const char* const kPieceNames[] = {"504752455050", "504752455053", "504752455054", "504752455051"};
const size_t kKeyTextLength = 32;
const size_t kPieceLength = 8;

ByteVector initVaultIv()
{
    static const unsigned char iv[16] = {0x4f, 0x72, 0x76, 0x61, 0x6c, 0x69, 0x73, 0x2d,
                                         0x76, 0x61, 0x75, 0x6c, 0x74, 0x2d, 0x69, 0x76};
    return ByteVector(iv, iv + sizeof iv);
}

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// The application-data folder with a trailing "/", not created.
std::string appDataPath()
{
    std::string folder = kplatform::appDataFolder();
    if (folder.empty())
        folder = homeFolder() + ".local/share";
    return withSlash(folder);
}

std::string pieceFolder1() { return appDataFolder() + kPieceFolder1; }
std::string pieceFolder2() { return homeFolder() + kPieceFolder2 + "/"; }

// Texts that reach answers name the files by their role, never by their path (which holds the user's name).
std::string pieceRole(size_t index) { return "vault key piece " + std::to_string(index + 1); }
std::string pieceFolderRole(int number) { return "vault key folder " + std::to_string(number); }
const char* const kVaultFileRole = "the vault file";

enum class PieceState { Present, Missing, Unreadable };

PieceState pieceState(const std::string& path, const std::string& role, std::string& reason)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return PieceState::Missing;
        reason = role + ": " + std::strerror(errno);
        return PieceState::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = role + ": not a file";
        return PieceState::Unreadable;
    }
    return PieceState::Present;
}

// A vault file with content was encrypted with a key; new pieces could never open it. A file that
// cannot be looked at counts as one with content.
bool vaultFileHasContent()
{
    struct stat st;
    if (::stat((homeFolder() + kVaultFolder + "/repo.jks").c_str(), &st) != 0)
        return errno != ENOENT;
    return st.st_size > 0;
}

[[noreturn]] void damaged(const std::string& detail)
{
    throw BaseException("Vault key storage is damaged (" + detail +
                        "); the key pieces were left as they are");
}

void makeNewKey(const std::vector<std::string>& paths)
{
    std::string folder1 = pieceFolder1();
    std::string folder2 = pieceFolder2();
    ensureDirectory(folder1, pieceFolderRole(1));
    makeHidden(folder1);
    ensureDirectory(folder2, pieceFolderRole(2));
    makeHidden(folder2);
    std::string text = toHex(randomKeyBytes());
    size_t written = 0;
    try {
        for (; written < paths.size(); ++written)
            writePieceFile(paths[written], pieceRole(written), text.substr(written * kPieceLength, kPieceLength));
    } catch (...) {
        // A partial set of pieces would block the vault for good; nothing was encrypted with them yet.
        for (size_t i = 0; i < written; ++i)
            ::unlink(paths[i].c_str());
        OPENSSL_cleanse(&text[0], text.size());
        throw;
    }
    OPENSSL_cleanse(&text[0], text.size());
}

struct KeyCache {
    std::mutex mutex;
    std::string profile;   // the piece folders the cached values came from
    std::string text;
    ByteVector bytes;
    std::string password;
};

KeyCache& cachedKey()
{
    static KeyCache cache;
    return cache;
}

template <typename T>
T fromCache(T KeyCache::*member)
{
    KeyCache& c = cachedKey();
    const std::string profile = pieceFolder1() + "|" + pieceFolder2();
    {
        std::lock_guard<std::mutex> guard(c.mutex);
        if (!c.text.empty() && c.profile == profile)
            return c.*member;
    }
    // Read (or make) the key outside the cache's mutex: making it takes the vault lock.
    std::string text = readOrMakeVaultKeyText();
    ByteVector bytes = hexToBytes(text);
    std::string password = OrvalisLibrary::base64Encode(bytes.data(), static_cast<unsigned int>(bytes.size()));
    std::lock_guard<std::mutex> guard(c.mutex);
    c.text = std::move(text);
    c.bytes = std::move(bytes);
    c.password = std::move(password);
    c.profile = profile;
    return c.*member;
}

} // namespace

const ByteVector vaultInitVector = initVaultIv();

std::string homeFolder()
{
    std::string home;
    try {
        home = kplatform::profileFolder();
    } catch (const std::exception&) {
        throw BaseException("Impossivel obter home");
    }
    if (home.empty())
        throw BaseException("Diretorio home vazio");
    return withSlash(home);
}

std::string appDataFolder()
{
    const std::string folder = appDataPath();
    try {
        kplatform::makeFolders(folder, 0700);
    } catch (const std::exception&) {
        throw BaseException("cannot create the application-data folder");
    }
    return folder;
}

void ensureDirectory(const std::string& folder, const std::string& role)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw BaseException("cannot create " + role + ": " + std::strerror(errno));
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw BaseException(role + " is not a folder");
}

void makeHidden(const std::string& folder)
{
    if (::chmod(folder.c_str(), 0700) != 0)
        throw BaseException("Impossivel colocar diretorio para oculto");
}

std::string vaultFolder()
{
    std::string folder = homeFolder() + kVaultFolder;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw BaseException("Error criando diretório");
    return folder;
}

std::string vaultFilePath()
{
    return vaultFolder() + "/repo.jks";
}

std::vector<std::string> vaultKeptFolders()
{
    return {homeFolder() + kVaultFolder, appDataPath() + kPieceFolder1, pieceFolder2()};
}

std::vector<std::string> vaultPiecePaths()
{
    std::string folder1 = pieceFolder1();
    std::string folder2 = pieceFolder2();
    return {folder1 + kPieceNames[0], folder1 + kPieceNames[1], folder2 + kPieceNames[2], folder2 + kPieceNames[3]};
}

std::string readOrMakeVaultKeyText()
{
    std::vector<std::string> paths = vaultPiecePaths();
    auto survey = [&paths](size_t& present, std::string& reason) {
        present = 0;
        for (size_t i = 0; i < paths.size(); ++i) {
            PieceState s = pieceState(paths[i], pieceRole(i), reason);
            if (s == PieceState::Unreadable)
                damaged(reason);
            present += s == PieceState::Present ? 1 : 0;
        }
    };
    size_t present = 0;
    std::string reason;
    survey(present, reason);
    if (present != paths.size()) {
        // Pieces are only ever made under the lock; look again while holding it.
        VaultLock lock;
        survey(present, reason);
        if (present == 0 && vaultFileHasContent())
            throw BaseException("Vault key storage is damaged (the vault file exists but none of its 4 key "
                                "pieces do); no new key was made, so the vault stays as it is");
        if (present == 0)
            makeNewKey(paths);
        else if (present != paths.size())
            damaged(std::to_string(paths.size() - present) + " of the 4 key pieces are missing");
    }
    std::string text;
    for (size_t i = 0; i < paths.size(); ++i)
        text += readPieceFile(paths[i], pieceRole(i));
    while (text.size() < kKeyTextLength)
        text += '0';
    return text;
}

std::string vaultKeyText() { return fromCache(&KeyCache::text); }
ByteVector vaultKeyBytes() { return fromCache(&KeyCache::bytes); }
std::string vaultPassword() { return fromCache(&KeyCache::password); }

ByteVector hexToBytes(const std::string& hex)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    ByteVector out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = value(hex[2 * i]);
        int lo = value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            damaged("a key piece holds a character that is not hexadecimal");
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return out;
}

std::string toHex(const ByteVector& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string readPieceFile(const std::string& path, const std::string& role)
{
    std::ifstream in(path);
    if (!in)
        damaged(role + ": " + std::strerror(errno));
    std::string text, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        text += line;
    }
    if (in.bad())
        damaged(role + ": read error");
    return text;
}

void writePieceFile(const std::string& path, const std::string& role, const std::string& text)
{
    try {
        kplatform::writeFileAtomically(path, text + "\n", 0600);
    } catch (const std::exception& e) {
        throw BaseException("Cannot write " + role + ": " + kplatform::writeFailureReason(e));
    }
}

ByteVector randomKeyBytes()
{
    ByteVector key(16);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw BaseException("Erro ao gerar randômico");
    return key;
}

ByteVector decryptVaultFile(const ByteVector& key, const std::string& path)
{
    ByteVector input;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return input;
        throw BaseException(std::string("Could not decrypt content: cannot read ") + kVaultFileRole + ": " +
                            std::strerror(errno));
    }
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::string reason = std::strerror(errno);
            ::close(fd);
            throw BaseException(std::string("Could not decrypt content: cannot read ") + kVaultFileRole + ": " + reason);
        }
        if (n == 0)
            break;
        input.insert(input.end(), buf, buf + n);
    }
    ::close(fd);
    if (input.empty())
        return input;
    if (key.size() < 16)
        throw BaseException("Could not decrypt content");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    ByteVector out(input.size() + 16);
    int len = 0, tail = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), vaultInitVector.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1) {
        ERR_clear_error();
        throw BaseException("Could not decrypt content");
    }
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

void encryptVaultFile(const ByteVector& key, const std::string& path, const ByteVector& plaintext)
{
    if (key.size() < 16)
        throw BaseException("Could not encrypt content");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out((plaintext.size() + 1 + 15) / 16 * 16, '\0');
    auto* o = reinterpret_cast<unsigned char*>(&out[0]);
    int len = 0, tail = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), vaultInitVector.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + len, &tail) != 1) {
        ERR_clear_error();
        throw BaseException("Could not encrypt content");
    }
    out.resize(static_cast<size_t>(len + tail));
    try {
        kplatform::writeFileAtomically(path, out, 0600);
    } catch (const std::exception& e) {
        throw BaseException("Could not save the vault: " + kplatform::writeFailureReason(e));
    }
}

} // namespace ext
} // namespace signer
} // namespace kestro
