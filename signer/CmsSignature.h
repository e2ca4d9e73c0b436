#pragma once
// CMS SignedData in DER, assembled with OpenSSL's CMS objects; the signature value always comes from
// the repository that holds the signer's key (Repository::sign), never from OpenSSL.
//
// One signer (issuer and serial number, version 1), the signer's certificate only, signed attributes
// contentType (id-data), messageDigest and signingTime, signature algorithm rsaEncryption.
// Every failure is a SignatureException; nothing is written before the structure is complete.
#include "signer/Certificate.h"

#include <istream>
#include <ostream>
#include <vector>

namespace kestro {
namespace signer {

class Repository;

// Mode of the stream builder: the content embedded or left out.
constexpr int kCmsAttached = 0;
constexpr int kCmsDetached = 1;

// Reads the whole stream, signs it with the named digest ("SHA256", "SHA1", any name OpenSSL knows) and
// writes the DER to `output`. A mode other than kCmsAttached and kCmsDetached fails.
void createCmsSignatureFromStream(Repository& repository, const Certificate& signer, int mode,
                                  const char* digestName, std::istream& content, std::ostream& output);

// Always detached; the DER is appended to `output`. With `contentIsData` false, `content` is the
// digest itself and must have the digest's size.
void createCmsSignature(Repository& repository, const Certificate& signer, const char* digestName,
                        const std::vector<unsigned char>& content, std::vector<unsigned char>& output,
                        bool contentIsData);

} // namespace signer
} // namespace kestro
