#include "host/base/HashTransformation.h"

#include "Common/Headers/JsonKeys.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace OrvalisLibrary {

struct HashTransformation::Impl {
    const EVP_MD* md = nullptr;
    const char* name = nullptr;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};

    void start()
    {
        if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
            throw std::bad_alloc();
    }
};

std::unique_ptr<HashTransformation> HashTransformation::create(const std::string& name)
{
    auto impl = std::make_unique<Impl>();
    if (name == keys::sha1 || name == keys::sha1Dashed) {
        impl->md = EVP_sha1();
        impl->name = "SHA-1";
    } else if (name == keys::sha256 || name == keys::sha256Dashed) {
        impl->md = EVP_sha256();
        impl->name = "SHA-256";
    } else if (name == keys::sha512 || name == keys::sha512Dashed) {
        impl->md = EVP_sha512();
        impl->name = "SHA-512";
    } else {
        return nullptr;
    }
    impl->start();
    return std::unique_ptr<HashTransformation>(new HashTransformation(std::move(impl)));
}

HashTransformation::HashTransformation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HashTransformation::~HashTransformation() = default;

std::string HashTransformation::AlgorithmName() const { return impl_->name; }

unsigned int HashTransformation::DigestSize() const { return static_cast<unsigned int>(EVP_MD_get_size(impl_->md)); }

void HashTransformation::Update(const unsigned char* input, std::size_t length)
{
    if (length > 0 && EVP_DigestUpdate(impl_->ctx.get(), input, length) != 1)
        throw std::runtime_error("digest update failed");
}

void HashTransformation::Final(unsigned char* digest)
{
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(impl_->ctx.get(), digest, &size) != 1)
        throw std::runtime_error("digest final failed");
    impl_->start();
}

void HashTransformation::Restart() { impl_->start(); }

void HashTransformation::CalculateDigest(unsigned char* digest, const unsigned char* input, std::size_t length)
{
    Update(input, length);
    Final(digest);
}

} // namespace OrvalisLibrary
