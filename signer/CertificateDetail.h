#pragma once
// A decoded snapshot of a certificate for listings, with the ICP-Brasil holder data.
#include "signer/DateTimeInterval.h"

#include <memory>
#include <string>
#include <vector>

namespace kestro {
namespace signer {

class CertificateDetail {
public:
    // Natural person (holder kind 1).
    struct PersonDescription {
        std::string birthDate;
        std::string cpf;
        std::string nis;
        std::string rg;
        std::string rgIssuer;
        std::string cei;
        std::string voterId;
        std::string voterZone;
        std::string voterSection;
        std::string voterCity;
    };

    // Legal person (holder kind 2).
    struct CompanyDescription {
        std::string birthDate;
        std::string cpf;
        std::string nis;
        std::string rg;
        std::string rgIssuer;
        std::string responsibleName;
        std::string cnpj;
        std::string cei;
    };

    std::vector<std::wstring> policies;  // policy names, or "(" + OID + ")"
    std::string subject;                 // displayName of the subject
    std::string issuer;                  // displayName of the issuer
    DateTimeInterval validity;
    std::string email;
    std::vector<std::string> keyUsage;
    std::string serialNumber;
    std::string fingerprint;
    int holderKind = 0;                  // 0 none, 1 person, 2 company
    std::shared_ptr<void> holder;        // PersonDescription (kind 1) or CompanyDescription (kind 2)

    // The holder as its type, or null when the kind does not match.
    std::shared_ptr<PersonDescription> person() const;
    std::shared_ptr<CompanyDescription> company() const;
};

} // namespace signer
} // namespace kestro
