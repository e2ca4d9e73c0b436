#pragma once
// Where the key vault lives and how its file is encrypted: the vault folder and file, the vault key kept
// in four piece files in two private folders, the key-store password derived from it, and AES-128-CBC
// of the whole file.
#include <string>
#include <vector>

namespace kestro {
namespace signer {
namespace ext {

using ByteVector = std::vector<unsigned char>;

// The file initialisation vector: a fixed value of the program, the same in every process.
extern const ByteVector vaultInitVector;

std::string homeFolder();        // the profile folder with a trailing "/"; BaseException when unknown
std::string appDataFolder();     // the application-data folder with a trailing "/", created when missing
// Creates one level (mode 0700) when missing; errors name the folder by `role`, not by its path.
void ensureDirectory(const std::string& folder, const std::string& role);
void makeHidden(const std::string& folder);        // no hidden attribute here: makes the folder private (0700)

std::string vaultFolder();       // homeFolder + ".Orvalis", created (0700) when missing
std::string vaultFilePath();     // vaultFolder + "/repo.jks"

// The folders that hold the vault's files (the vault folder with its pending key pairs, the two
// key-piece folders), none of them created.
std::vector<std::string> vaultKeptFolders();

// The four piece files in the order P, S, T, Q.
std::vector<std::string> vaultPiecePaths();

// Reads the vault key text from its pieces, or, when no piece exists and the vault file is missing or
// empty, makes a new key under the vault lock. Throws BaseException when some but not all pieces exist,
// a piece cannot be read, or the vault file has content while no piece exists: new pieces would make the
// existing vault unreadable for ever. Not cached. Texts name the pieces by role ("vault key piece 2").
std::string readOrMakeVaultKeyText();

// Cached per process (and per profile, so a process that changes HOME gets the other profile's key).
std::string vaultKeyText();
ByteVector vaultKeyBytes();
std::string vaultPassword();     // Base64 of the key bytes: 24 characters

// Plaintext still carrying the cipher's padding. A missing file gives no bytes; a file that exists but
// cannot be read, or whose length is not a multiple of 16, throws BaseException.
ByteVector decryptVaultFile(const ByteVector& key, const std::string& path);
// Writes the ciphertext atomically with mode 0600; every failure throws BaseException.
void encryptVaultFile(const ByteVector& key, const std::string& path, const ByteVector& plaintext);

ByteVector hexToBytes(const std::string& hex);   // BaseException for a character that is not hexadecimal
std::string toHex(const ByteVector& bytes);      // lower case
// Errors name the piece by `role`.
std::string readPieceFile(const std::string& path, const std::string& role);
void writePieceFile(const std::string& path, const std::string& role, const std::string& text);
ByteVector randomKeyBytes();

} // namespace ext
} // namespace signer
} // namespace kestro
