#include "signer/SubjectAltNames.h"

#include "signer/EmailAddressCheck.h"
#include "signer/Exceptions.h"

#include <boost/asio/ip/address_v4.hpp>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kestro {
namespace signer {

namespace {

struct GeneralNameFree {
    void operator()(GENERAL_NAME* p) const { GENERAL_NAME_free(p); }
    void operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); }
    void operator()(ASN1_TYPE* p) const { ASN1_TYPE_free(p); }
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, GeneralNameFree>;
using Asn1StringPtr = std::unique_ptr<ASN1_STRING, GeneralNameFree>;
using Asn1TypePtr = std::unique_ptr<ASN1_TYPE, GeneralNameFree>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, GeneralNameFree>;

const char* const kExtensionError = "Error creating X509_EXTENSION";

[[noreturn]] void fail(const std::string& detail) {
    ERR_clear_error();
    throw KeyPairGenerationException(detail);
}

const unsigned char* bytesOf(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

bool addUtf8Entry(X509_NAME* name, const ASN1_OBJECT* object, const std::string& content) {
    return X509_NAME_add_entry_by_OBJ(name, object, MBSTRING_UTF8, bytesOf(content), static_cast<int>(content.size()),
                                      -1, 0) == 1;
}

// atoi's reading (leading blanks, sign, digits, anything after ignored; no digits: 0), without its
// undefined behaviour: a value outside int becomes one that no kind uses.
int generalNameKind(const std::string& type) {
    errno = 0;
    const long value = std::strtol(type.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return -1;
    }
    return static_cast<int>(value);
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto next = text.find(separator, start);
        parts.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
        if (next == std::string::npos) {
            return parts;
        }
        start = next + 1;
    }
}

Asn1StringPtr ia5String(const std::string& content, const char* failure) {
    Asn1StringPtr value(ASN1_IA5STRING_new());
    if (!value || ASN1_STRING_set(value.get(), content.data(), static_cast<int>(content.size())) != 1) {
        fail(failure);
    }
    return value;
}

// Every "/"-separated part is a dotted IPv4 address; their bytes in order.
Asn1StringPtr ipAddresses(const std::string& content) {
    std::string bytes;
    for (const std::string& part : splitAt(content, '/')) {
        const auto address = boost::asio::ip::make_address_v4(part).to_bytes();
        bytes.append(address.begin(), address.end());
    }
    Asn1StringPtr value(ASN1_OCTET_STRING_new());
    if (!value || ASN1_STRING_set(value.get(), bytes.data(), static_cast<int>(bytes.size())) != 1) {
        fail("Error creating X509_EXTENSION - iPAddress");
    }
    return value;
}

X509_NAME* directoryName(const std::vector<SubjectEntry>& entries) {
    X509_NAME* name = X509_NAME_new();
    if (name == nullptr) {
        fail("Error creating X509_EXTENSION - directoryName");
    }
    for (const SubjectEntry& entry : entries) {
        // An element OpenSSL refuses is left out.
        if (X509_NAME_add_entry_by_txt(name, entry.field.c_str(), MBSTRING_UTF8, bytesOf(entry.content),
                                       static_cast<int>(entry.content.size()), -1, 0) != 1) {
            ERR_clear_error();
        }
    }
    return name;
}

// The object of a known name or OID, else a newly registered one; null when it cannot be registered.
ASN1_OBJECT* knownOrRegistered(const std::string& text, const char* shortName, const char* longName) {
    int nid = OBJ_txt2nid(text.c_str());
    if (nid == NID_undef) {
        nid = OBJ_create(text.c_str(), shortName, longName);
    }
    return nid == NID_undef ? nullptr : OBJ_dup(OBJ_nid2obj(nid));
}

// Fills `name` for the kind; false when the entry is to be skipped.
bool fillGeneralName(GENERAL_NAME* name, int kind, const SanEntry& entry) {
    switch (kind) {
    case GEN_EMAIL:
        GENERAL_NAME_set0_value(name, GEN_EMAIL, ia5String(entry.content, "Error creating X509_EXTENSION - rfc822Name").release());
        return true;
    case GEN_DNS:
        GENERAL_NAME_set0_value(name, GEN_DNS, ia5String(entry.content, "Error creating X509_EXTENSION - dNSName").release());
        return true;
    case GEN_URI:
        GENERAL_NAME_set0_value(
            name, GEN_URI, ia5String(entry.content, "Error creating X509_EXTENSION - uniformResourceIdentifier").release());
        return true;
    case GEN_DIRNAME:
        GENERAL_NAME_set0_value(name, GEN_DIRNAME, directoryName(entry.directoryNameList));
        return true;
    case GEN_IPADD:
        GENERAL_NAME_set0_value(name, GEN_IPADD, ipAddresses(entry.content).release());
        return true;
    case GEN_RID: {
        const std::vector<std::string> parts = splitAt(entry.OIDContent, '=');
        if (parts.size() != 3) {
            return false;
        }
        // An OID already known is used as it is; a new one is registered with its names.
        Asn1ObjectPtr object(knownOrRegistered(parts[0], parts[1].c_str(), parts[2].c_str()));
        if (!object) {
            fail(kExtensionError);
        }
        GENERAL_NAME_set0_value(name, GEN_RID, object.release());
        return true;
    }
    case GEN_OTHERNAME: {
        if (entry.OIDContent.empty()) {
            return false;
        }
        Asn1ObjectPtr object(knownOrRegistered(entry.OIDContent, nullptr, nullptr));
        Asn1StringPtr text(ASN1_UTF8STRING_new());
        Asn1TypePtr value(ASN1_TYPE_new());
        if (!object || !text || !value ||
            ASN1_STRING_set(text.get(), entry.content.data(), static_cast<int>(entry.content.size())) != 1) {
            fail("Error creating X509_EXTENSION - otherName");
        }
        ASN1_TYPE_set(value.get(), V_ASN1_UTF8STRING, text.release());
        if (GENERAL_NAME_set0_othername(name, object.get(), value.get()) != 1) {
            fail("Error creating X509_EXTENSION - otherName");
        }
        object.release();
        value.release();
        return true;
    }
    default:
        fail("Error creating X509_EXTENSION - default case");
    }
}

} // namespace

void addDefaultSubject(X509_NAME* name) {
    static const char* const kDefault[][2] = {
        {"C", "BR"}, {"ST", "Sao Paulo"}, {"O", "orvaliser.com.br"}, {"OU", "Produtos"}, {"CN", "Orvaliser Tecnologia Ltda"}};
    for (const auto& entry : kDefault) {
        if (X509_NAME_add_entry_by_txt(name, entry[0], MBSTRING_UTF8, bytesOf(entry[1]), -1, -1, 0) != 1) {
            fail("Error creating X509_REQ object");
        }
    }
}

void addSubjectEntries(X509_NAME* name, const std::vector<SubjectEntry>& entries) {
    for (const SubjectEntry& entry : entries) {
        Asn1ObjectPtr object(OBJ_txt2obj(entry.field.c_str(), 0));
        ERR_clear_error();
        const bool added = object ? addUtf8Entry(name, object.get(), entry.content)
                                  : addUtf8Entry(name, OBJ_nid2obj(NID_organizationalUnitName), entry.content);
        if (!added) {
            fail("Invalid subject entry: " + (object ? entry.field : std::string("OU")));
        }
    }
}

GeneralNamesPtr buildSubjectAltNames(const std::vector<SanEntry>& entries) {
    GeneralNamesPtr names(GENERAL_NAMES_new());
    if (!names) {
        fail(kExtensionError);
    }
    for (const SanEntry& entry : entries) {
        if (OBJ_txt2nid(entry.field.c_str()) != NID_subject_alt_name) {
            continue;
        }
        const int kind = generalNameKind(entry.type);
        if (kind == GEN_X400 || kind == GEN_EDIPARTY) {
            continue;
        }
        if (kind == GEN_EMAIL && !entry.content.empty() && !isAcceptedEmailAddress(entry.content)) {
            continue;
        }
        GeneralNamePtr name(GENERAL_NAME_new());
        if (!name) {
            fail(kExtensionError);
        }
        if (!fillGeneralName(name.get(), kind, entry)) {
            continue;
        }
        if (sk_GENERAL_NAME_push(names.get(), name.get()) <= 0) {
            fail(kExtensionError);
        }
        name.release();
    }
    ERR_clear_error();
    return names;
}

} // namespace signer
} // namespace kestro
