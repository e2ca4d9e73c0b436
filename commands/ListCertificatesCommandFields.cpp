#include "commands/ListCertificatesCommandFields.h"

#include "platform/CertLookup.h"
#include "signer/CertificateText.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepository.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace OrvalisLibrary {

namespace {

// The four stores, whose authorities, wherever kept, issue the next link of a chain: the chain engine
// takes intermediates from "MY" and "AddressBook" too, not only from "CA" and "ROOT". Candidates come
// from the stores' subject index, in the order an enumeration of "MY", "AddressBook", "CA" and
// "ROOT" meets them, so only certificates named like the issuer are decoded.
class ChainStores : public kestro::signer::SystemRepository {
public:
    // Chains need none of the settings file's passwords: it is not read.
    ChainStores() : SystemRepository(kestro::signer::SystemRepositorySettings()) {}

    kestro::signer::Certificate findIssuer(const kestro::signer::Certificate& certificate) override
    {
        if (certificate.isRoot())
            throw kestro::signer::CertificateNotFoundException("This Certificate is self-signed");
        const kestro::signer::DistinguishedName issuer = certificate.issuer();
        for (const std::shared_ptr<X509>& x : kplatform::subjectCandidates(X509_get_issuer_name(certificate.x509()))) {
            const kestro::signer::Certificate candidate = kestro::signer::Certificate::sharing(x.get());
            if (!kestro::signer::matchesCategoryMask(candidate, kestro::signer::kAllCaMask) ||
                !(candidate.subject() == issuer))
                continue;
            const bool signs = X509_verify(certificate.x509(), X509_get0_pubkey(candidate.x509())) == 1;
            ERR_clear_error();
            if (signs)
                return candidate;
        }
        throw kestro::signer::CertificateNotFoundException("");
    }
};

} // namespace

std::vector<std::string> chainIssuerNames(const kestro::signer::Certificate& certificate)
{
    ChainStores stores;
    kestro::signer::Repository::ChainResult chain;
    try {
        // A certificate the stores hold goes through the chain engine.
        chain = stores.getChain(certificate);
    } catch (const kestro::signer::CertificateNotFoundException&) {
        // Token, vault and archive certificates that no store holds: their issuers are looked up
        // in the same four stores.
        chain = stores.kestro::signer::Repository::getChain(certificate);
    }
    std::vector<std::string> names;
    for (const kestro::signer::Certificate& element : chain.chain)
        names.push_back(kestro::signer::displayName(X509_get_issuer_name(element.x509())));
    return names;
}

namespace {

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Blanks around a field are padding; a field of zeros only was not given.
std::string field(const std::string& text)
{
    const std::string value = trimmed(text);
    return value.find_first_not_of('0') == std::string::npos ? std::string() : value;
}

template <class Description>
HolderFields fieldsOf(const Description& holder)
{
    HolderFields fields;
    fields.birthDate = field(holder.birthDate);
    fields.cpf = field(holder.cpf);
    fields.pis = field(holder.nis);
    fields.rg = field(holder.rg);
    const std::string issuer = field(holder.rgIssuer);
    // The state is the last two characters, whole UTF-8 sequences, never half of one.
    std::size_t split = issuer.size();
    int characters = 0;
    while (characters < 2 && split > 0) {
        --split;
        if ((static_cast<unsigned char>(issuer[split]) & 0xC0) != 0x80)
            ++characters;
    }
    if (characters == 2) {
        fields.issuingBody = trimmed(issuer.substr(0, split));
        fields.state = issuer.substr(split);
    } else {
        fields.issuingBody = issuer;
    }
    return fields;
}

} // namespace

HolderFields holderFields(const kestro::signer::CertificateDetail& detail)
{
    if (const auto person = detail.person())
        return fieldsOf(*person);
    if (const auto company = detail.company())
        return fieldsOf(*company);
    return HolderFields();
}

} // namespace OrvalisLibrary
