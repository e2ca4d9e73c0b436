#include "signer/CryptoProcessEncryption.h"

#include "signer/Exceptions.h"
#include "signer/OpenSslPtr.h"
#include "signer/OpenSslSetup.h"
#include "signer/StreamBio.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace kestro {
namespace signer {

namespace {

struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, CmsFree>;

[[noreturn]] void fail(const char* detail) {
    ERR_clear_error();
    throw EncryptionException(detail);
}

} // namespace

void encryptToCertificate(const Certificate& recipient, std::istream& in, std::ostream& out, const char* cipherName) {
    initOpenSslOnce();
    // OpenSSL seeds itself from the operating system; this only checks that it could.
    if (RAND_status() != 1) {
        RAND_poll();
        if (RAND_status() != 1) {
            fail("Falha na geração da semente do algoritmo de random");
        }
    }
    BioPtr input = makeStreamBio(&in, nullptr);

    // Only the default provider's ciphers: the legacy provider's RC2 and single DES never protect a key.
    CipherPtr cipher(cipherName == nullptr ? nullptr : EVP_CIPHER_fetch(nullptr, cipherName, "provider=default"));
    if (!cipher) {
        fail("Algoritmo de cifragem desconhecida");
    }
    CmsPtr cms(CMS_EnvelopedData_create(cipher.get()));
    // The encrypted content goes inside the structure.
    if (!cms || CMS_set_detached(cms.get(), 0) != 1) {
        fail("Impossível gerar estrutura CMS a partir do conteúdo");
    }
    const X509Ptr certificate(X509_dup(recipient.x509()));
    if (!certificate || CMS_add1_recipient_cert(cms.get(), certificate.get(), 0) == nullptr) {
        fail("Impossível adicionar a chave pública para encriptação");
    }
    if (!input || CMS_final(cms.get(), input.get(), nullptr, CMS_BINARY) != 1) {
        fail("Impossível encriptar CMS");
    }
    BioPtr output = makeStreamBio(nullptr, &out);
    if (!output || i2d_CMS_bio(output.get(), cms.get()) != 1) {
        fail("Falha ao escreve o CMS para o output stream");
    }
}

} // namespace signer
} // namespace kestro
