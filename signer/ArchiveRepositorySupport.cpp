#include "signer/ArchiveRepositoryImpl.h"

#include "host/base/TextConversion.h"
#include "signer/Exceptions.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>

namespace kestro {
namespace signer {
namespace archive_detail {

void throwOpenSslFailure(const char* function, const char* fallback) {
    const unsigned long code = ERR_get_error();
    std::string text = fallback != nullptr ? fallback : "";
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text = buffer;
    }
    ERR_clear_error();
    throw ArchiveException(text, function);
}

NarrowPassword::NarrowPassword(const std::wstring& password)
    : text_(OrvalisLibrary::wideStringConverter.to_bytes(password)) {}

NarrowPassword::~NarrowPassword() {
    if (!text_.empty()) {
        OPENSSL_cleanse(&text_[0], text_.size());
    }
}

int passwordCallback(char* buffer, int size, int, void* userdata) {
    const auto* password = static_cast<const NarrowPassword*>(userdata);
    if (password == nullptr || buffer == nullptr || size <= 0) {
        return -1;
    }
    if (password->length() > size) {
        return -1;
    }
    std::memcpy(buffer, password->c_str(), static_cast<std::size_t>(password->length()));
    return password->length();
}

BioPtr memoryBio(const std::string& text) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        throwOpenSslFailure("BIO_new", "Cannot allocate BIO");
    }
    if (!text.empty() && BIO_write(bio.get(), text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) {
        throwOpenSslFailure("BIO_write", "Memory allocation failure");
    }
    return bio;
}

} // namespace archive_detail
} // namespace signer
} // namespace kestro
