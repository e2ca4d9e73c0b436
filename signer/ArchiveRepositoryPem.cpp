// Archives built from key texts: the PEM key-pair format and PEM or Base64 DER key texts.
#include "signer/ArchiveRepository.h"

#include "host/base/Base64.h"
#include "signer/ArchiveRepositoryImpl.h"
#include "signer/Exceptions.h"
#include "signer/OpenSslSetup.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace kestro {
namespace signer {

using archive_detail::NarrowPassword;
using archive_detail::memoryBio;
using archive_detail::passwordCallback;
using archive_detail::throwOpenSslFailure;

namespace {

bool startsWith(const std::string& line, const char* prefix) {
    return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// One PEM block: lines before "-----BEGIN" are skipped; the "-----END" line closes the block (kept
// without its line end). A "-----END" line before any "-----BEGIN" ends the reading with that line
// alone; the end of the stream ends it with what was gathered.
std::string readPemBlock(std::istream& in) {
    std::string block;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (startsWith(line, "-----END")) {
            return block + line;
        }
        if (!inside && !startsWith(line, "-----BEGIN")) {
            continue;
        }
        inside = true;
        block += line;
        block += '\n';
    }
    return block;
}

EvpKeyPtr readPublicPem(const std::string& text) {
    BioPtr bio = memoryBio(text);
    EvpKeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        throwOpenSslFailure("PEM_read_bio_PUBKEY");
    }
    return key;
}

EvpKeyPtr readPrivatePem(const std::string& text, const NarrowPassword& password) {
    BioPtr bio = memoryBio(text);
    EvpKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback,
                                          const_cast<NarrowPassword*>(&password)));
    if (!key) {
        throwOpenSslFailure("PEM_read_bio_PrivateKey");
    }
    return key;
}

} // namespace

ArchiveRepository ArchiveRepository::fromKeyPairPem(const std::wstring& password, std::istream& in,
                                                    const std::wstring& name) {
    initOpenSslOnce();
    ERR_clear_error();
    try {
        const NarrowPassword narrow(password);
        // The first block only has to be a public key: the private key carries it too.
        readPublicPem(readPemBlock(in));
        EvpKeyPtr key = readPrivatePem(readPemBlock(in), narrow);
        ArchiveRepository archive(std::wstring{});
        archive.impl_->privateKey.reset(key.release(), EVP_PKEY_free);
        archive.impl_->state = KeyPairOnly;
        archive.impl_->name = name;
        return archive;
    } catch (const ArchiveException& e) {
        throw SerializationException(e.what());
    } catch (const std::range_error& e) {
        throw SerializationException(e.what());
    }
}

ArchiveRepository ArchiveRepository::fromKeyTexts(const std::string& publicKeyText, const std::string& privateKeyText,
                                                  const std::wstring& password, const std::wstring& name) {
    initOpenSslOnce();
    ERR_clear_error();
    try {
        const NarrowPassword narrow(password);
        if (!publicKeyText.empty()) {
            if (publicKeyText[0] == '-') {
                readPublicPem(publicKeyText);
            } else {
                const std::vector<unsigned char> der = OrvalisLibrary::base64ToVector(publicKeyText);
                static const unsigned char none = 0;
                const unsigned char* p = der.empty() ? &none : der.data();
                EvpKeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
                if (!key) {
                    throwOpenSslFailure("d2i_PUBKEY");
                }
            }
        }
        EvpKeyPtr key;
        if (!privateKeyText.empty() && privateKeyText[0] == '-') {
            key = readPrivatePem(privateKeyText, narrow);
        } else {
            std::vector<unsigned char> der = OrvalisLibrary::base64ToVector(privateKeyText);
            static const unsigned char none = 0;
            const unsigned char* p = der.empty() ? &none : der.data();
            key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
            OPENSSL_cleanse(der.data(), der.size());
            if (!key) {
                throwOpenSslFailure("d2i_AutoPrivateKey");
            }
        }
        ArchiveRepository archive(std::wstring{});
        archive.impl_->privateKey.reset(key.release(), EVP_PKEY_free);
        archive.impl_->state = KeyPairOnly;
        archive.impl_->name = name;
        return archive;
    } catch (const std::exception& e) {
        // OpenSSL failures, and Base64 text that does not decode.
        throw SerializationException(e.what());
    }
}

} // namespace signer
} // namespace kestro
