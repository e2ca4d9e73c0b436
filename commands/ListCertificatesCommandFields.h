#pragma once
// Pieces of a listed certificate's object: the names along its chain and the holder texts.
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"

#include <string>
#include <vector>

namespace OrvalisLibrary {

// The issuer display name of every certificate of the chain built for `certificate` against the
// user's four certificate stores, from the certificate itself to its root; the certificate need not
// be held by a store. Empty when no chain can be built for it.
std::vector<std::string> chainIssuerNames(const kestro::signer::Certificate& certificate);

// The holder's identity texts: the person's, or for a company its responsible person's. A field
// filled with zeros or blanks only (ICP-Brasil's "not given") reads as empty.
struct HolderFields {
    std::string birthDate;    // DDMMYYYY
    std::string cpf;
    std::string pis;          // the NIS
    std::string rg;
    std::string issuingBody;  // the RG issuer without its state
    std::string state;        // the RG issuer's last two characters
};

HolderFields holderFields(const kestro::signer::CertificateDetail& detail);

} // namespace OrvalisLibrary
