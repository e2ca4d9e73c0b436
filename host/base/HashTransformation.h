#pragma once
// A message digest fed in pieces, on OpenSSL's EVP digests.
#include <cstddef>
#include <memory>
#include <string>

namespace OrvalisLibrary {

class HashTransformation {
public:
    // "SHA1"/"SHA-1", "SHA256"/"SHA-256", "SHA512"/"SHA-512" (exact case); null for any other name.
    static std::unique_ptr<HashTransformation> create(const std::string& name);

    ~HashTransformation();
    HashTransformation(const HashTransformation&) = delete;
    HashTransformation& operator=(const HashTransformation&) = delete;

    // "SHA-1", "SHA-256" or "SHA-512".
    std::string AlgorithmName() const;
    unsigned int DigestSize() const;
    void Update(const unsigned char* input, std::size_t length);
    // Writes DigestSize() bytes and starts a new message.
    void Final(unsigned char* digest);
    // Drops what was fed since the last Final.
    void Restart();
    // The digest of one message: Update then Final.
    void CalculateDigest(unsigned char* digest, const unsigned char* input, std::size_t length);

private:
    struct Impl;
    explicit HashTransformation(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace OrvalisLibrary
