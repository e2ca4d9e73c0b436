#pragma once
// Where the pieces of a CMS ContentInfo holding SignedData sit in its encoding, and the attached
// form of a detached signature: the same SignedData with the content placed inside it as data, every
// other byte (version, digest algorithms, certificates, signer infos) copied unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace OrvalisLibrary {

using Bytes = std::vector<unsigned char>;

// True when `bytes` are exactly one CMS ContentInfo (DER or BER) whose content is a SignedData with at
// least one signer: a signature. A certificate bundle (no signers) is none.
bool isCmsSignedData(const Bytes& bytes);

class SignedDataLayout {
public:
    // False when the bytes are not a ContentInfo with SignedData (definite or indefinite lengths).
    bool parse(const Bytes& bytes);

    // The attached encoding up to the content's first byte, for content of `contentSize` bytes, and
    // what follows the content. Definite lengths; the content is one OCTET STRING.
    std::string attachedHead(std::uint64_t contentSize) const;
    std::string attachedTail() const;

private:
    const Bytes* source = nullptr;
    std::size_t outerTypeBegin = 0, outerTypeEnd = 0;     // ContentInfo contentType (id-signedData)
    std::size_t headerFieldsBegin = 0, headerFieldsEnd = 0; // version and digestAlgorithms
    std::size_t restBegin = 0, restEnd = 0;               // certificates, crls, signerInfos
};

} // namespace OrvalisLibrary
