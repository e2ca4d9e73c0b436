#include "signer/Certificate.h"

#include "host/base/Base64.h"
#include "signer/Exceptions.h"
#include "signer/HolderData.h"
#include "signer/IcpBrasil.h"
#include "signer/OpenSslPtr.h"
#include "signer/OpenSslSetup.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kestro {
namespace signer {

class Certificate::CertificateImpl {
public:
    explicit CertificateImpl(X509Ptr certificate) : x509(std::move(certificate)) {}
    X509Ptr x509;
};

namespace {

void loadErrorStringsOnce() {
    static const bool loaded = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
    (void)loaded;
}

std::string hexPairs(const unsigned char* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

// The long name of an OID OpenSSL knows, else its dotted numbers.
std::string objectName(const ASN1_OBJECT* object) {
    char buffer[256] = {0};
    const int size = OBJ_obj2txt(buffer, sizeof buffer, object, 0);
    return size > 0 ? std::string(buffer) : std::string();
}

std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

int twoDigits(const std::string& text, std::size_t at) {
    if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
        return -1;
    }
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// UTCTime (YYMMDDHHMMSSZ, year 20YY) or GeneralizedTime (YYYYMMDDHHMMSSZ) as a time point;
// not-a-date-time when the text has another form.
boost::posix_time::ptime parseCertificateTime(const ASN1_TIME* time) {
    using boost::posix_time::ptime;
    if (time == nullptr) {
        return ptime();
    }
    const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
    const int length = ASN1_STRING_length(time);
    if (data == nullptr || length <= 0) {
        return ptime();
    }
    const std::string text(data, static_cast<std::size_t>(length));
    const bool fourDigitYear = text.size() == 15;
    if (text.size() != (fourDigitYear ? 15u : 13u) || text.back() != 'Z') {
        return ptime();
    }
    std::size_t at = 0;
    int year = 0;
    if (fourDigitYear) {
        const int high = twoDigits(text, 0);
        const int low = twoDigits(text, 2);
        if (high < 0 || low < 0) {
            return ptime();
        }
        year = high * 100 + low;
        at = 4;
    } else {
        const int yy = twoDigits(text, 0);
        if (yy < 0) {
            return ptime();
        }
        year = 2000 + yy;
        at = 2;
    }
    const int month = twoDigits(text, at);
    const int day = twoDigits(text, at + 2);
    const int hour = twoDigits(text, at + 4);
    const int minute = twoDigits(text, at + 6);
    const int second = twoDigits(text, at + 8);
    if (month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || hour > 23 || minute > 59 || second > 59) {
        return ptime();
    }
    try {
        return ptime(boost::gregorian::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                            static_cast<unsigned short>(day)),
                     boost::posix_time::hours(hour) + boost::posix_time::minutes(minute) +
                         boost::posix_time::seconds(second));
    } catch (const std::exception&) {
        return ptime();
    }
}

struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
struct PoliciesFree {
    void operator()(CERTIFICATEPOLICIES* p) const { CERTIFICATEPOLICIES_free(p); }
};
struct ExtendedKeyUsageFree {
    void operator()(EXTENDED_KEY_USAGE* p) const { EXTENDED_KEY_USAGE_free(p); }
};
struct BasicConstraintsFree {
    void operator()(BASIC_CONSTRAINTS* p) const { BASIC_CONSTRAINTS_free(p); }
};

std::vector<std::string> policyOids(const X509* x509, int noName) {
    std::vector<std::string> oids;
    std::unique_ptr<CERTIFICATEPOLICIES, PoliciesFree> policies(
        static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(x509, NID_certificate_policies, nullptr, nullptr)));
    if (!policies) {
        return oids;
    }
    for (int i = 0; i < sk_POLICYINFO_num(policies.get()); ++i) {
        const POLICYINFO* info = sk_POLICYINFO_value(policies.get(), i);
        char buffer[256] = {0};
        if (OBJ_obj2txt(buffer, sizeof buffer, info->policyid, noName) > 0) {
            oids.emplace_back(buffer);
        }
    }
    return oids;
}

std::string certificateEmail(const X509* x509) {
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr)));
    if (names) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
            if (name->type == GEN_EMAIL && name->d.rfc822Name != nullptr) {
                const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.rfc822Name));
                const int length = ASN1_STRING_length(name->d.rfc822Name);
                return (data && length > 0) ? std::string(data, strnlen(data, static_cast<std::size_t>(length)))
                                            : std::string();
            }
        }
    }
    const DistinguishedName subject(X509_get_subject_name(x509));
    for (const auto& entry : subject.entries()) {
        if (entry.first == "1.2.840.113549.1.9.1") {
            return entry.second;
        }
    }
    return std::string();
}

std::vector<std::string> keyUsageNames(X509* x509) {
    std::vector<std::string> names;
    if (X509_get_extension_flags(x509) & EXFLAG_KUSAGE) {
        static const struct {
            uint32_t bit;
            const char* name;
        } bits[] = {
            {KU_DIGITAL_SIGNATURE, "Digital Signature"}, {KU_NON_REPUDIATION, "Non-Repudiation"},
            {KU_KEY_ENCIPHERMENT, "Key Encipherment"},   {KU_DATA_ENCIPHERMENT, "Data Encipherment"},
            {KU_KEY_AGREEMENT, "Key Agreement"},         {KU_KEY_CERT_SIGN, "Key Cert Sign"},
            {KU_CRL_SIGN, "Key CRL Sign"},               {KU_ENCIPHER_ONLY, "Key Encipher Only"},
            {KU_DECIPHER_ONLY, "Key Decipher Only"},
        };
        const uint32_t usage = X509_get_key_usage(x509);
        for (const auto& bit : bits) {
            if (usage & bit.bit) {
                names.emplace_back(bit.name);
            }
        }
    }
    std::unique_ptr<EXTENDED_KEY_USAGE, ExtendedKeyUsageFree> extended(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509, NID_ext_key_usage, nullptr, nullptr)));
    if (extended) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(extended.get()); ++i) {
            names.push_back(objectName(sk_ASN1_OBJECT_value(extended.get(), i)));
        }
    }
    return names;
}

[[noreturn]] void throwNotACertificate(const std::string& text) {
    throw std::invalid_argument("Base64 passado [" + text + "] n\xEF\xBF\xBDo \xEF\xBF\xBD v\xEF\xBF\xBDlido");
}

X509Ptr parseDer(const unsigned char* der, long length) {
    if (der == nullptr || length <= 0) {
        return nullptr;
    }
    const unsigned char* cursor = der;
    return X509Ptr(d2i_X509(nullptr, &cursor, length));
}

X509Ptr parseText(const std::string& text) {
    if (text.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
        BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        if (bio) {
            X509Ptr fromPem(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
            if (fromPem) {
                return fromPem;
            }
        }
    }
    X509Ptr fromRaw = parseDer(reinterpret_cast<const unsigned char*>(text.data()), static_cast<long>(text.size()));
    ERR_clear_error();
    if (fromRaw) {
        return fromRaw;
    }
    const std::vector<unsigned char> decoded = OrvalisLibrary::base64ToVector(text);
    X509Ptr fromBase64 = parseDer(decoded.data(), static_cast<long>(decoded.size()));
    ERR_clear_error();
    if (!fromBase64) {
        throwNotACertificate(text);
    }
    return fromBase64;
}

const EVP_MD* sha1() {
    static const EVP_MD* md = [] {
        initOpenSslOnce();
        return EVP_get_digestbyname("sha1");
    }();
    return md;
}

} // namespace

Certificate::Certificate(const unsigned char* der, long length) {
    loadErrorStringsOnce();
    X509Ptr parsed = parseDer(der, length);
    ERR_clear_error();
    if (!parsed) {
        throw std::invalid_argument("Invalid DER certificate");
    }
    impl_ = std::make_shared<CertificateImpl>(std::move(parsed));
}

Certificate::Certificate(const std::string& text) {
    loadErrorStringsOnce();
    impl_ = std::make_shared<CertificateImpl>(parseText(text));
}

Certificate::Certificate(const X509* x509) {
    loadErrorStringsOnce();
    X509Ptr copy(x509 ? X509_dup(x509) : nullptr);
    if (!copy) {
        throw std::invalid_argument("Invalid X509 certificate");
    }
    impl_ = std::make_shared<CertificateImpl>(std::move(copy));
}

Certificate::Certificate(std::shared_ptr<CertificateImpl> impl) : impl_(std::move(impl)) {}

Certificate Certificate::sharing(X509* x509) {
    loadErrorStringsOnce();
    if (x509 == nullptr || X509_up_ref(x509) != 1) {
        throw std::invalid_argument("Invalid X509 certificate");
    }
    return Certificate(std::make_shared<CertificateImpl>(X509Ptr(x509)));
}

X509* Certificate::x509() const { return impl_->x509.get(); }

DistinguishedName Certificate::subject() const { return DistinguishedName(X509_get_subject_name(x509())); }

DistinguishedName Certificate::issuer() const { return DistinguishedName(X509_get_issuer_name(x509())); }

std::string Certificate::serialNumber() const {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509());
    const int length = ASN1_STRING_length(serial);
    return length > 0 ? hexPairs(ASN1_STRING_get0_data(serial), static_cast<std::size_t>(length)) : std::string();
}

std::string Certificate::fingerprint() const {
    const EVP_MD* md = sha1();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (md == nullptr || X509_digest(x509(), md, digest, &size) != 1) {
        ERR_clear_error();
        return std::string();
    }
    return hexPairs(digest, size);
}

std::vector<unsigned char> Certificate::toDer() const {
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509(), &der);
    std::vector<unsigned char> bytes;
    if (length > 0 && der != nullptr) {
        bytes.assign(der, der + length);
    }
    OPENSSL_free(der);
    return bytes;
}

std::string Certificate::toPem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), x509()) != 1) {
        return std::string();
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return (data && length > 0) ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

RsaPublicKey Certificate::publicKey() const {
    const EVP_PKEY* key = X509_get0_pubkey(x509());
    if (key == nullptr) {
        ERR_clear_error();
        throw BaseException("Error unpacking public key");
    }
    return rsaPublicKeyFromKey(key);
}

std::vector<unsigned char> Certificate::subjectDer() const { return subject().der(); }

std::string Certificate::commonName() const {
    const DistinguishedName name = subject();
    for (const auto& entry : name.entries()) {
        if (entry.first == "2.5.4.3") {
            return entry.second;
        }
    }
    throw BaseException("Name Entry Not Found");
}

int Certificate::certificateType() const {
    static const std::pair<const char*, int> prefixes[] = {
        {"2.16.76.1.2.1", 1}, {"2.16.76.1.2.2", 2}, {"2.16.76.1.2.3", 3}, {"2.16.76.1.2.4", 4}};
    for (const auto& oid : policyOids(x509(), 1)) {
        for (const auto& prefix : prefixes) {
            if (oid.compare(0, std::strlen(prefix.first), prefix.first) == 0) {
                return prefix.second;
            }
        }
    }
    return 0;
}

std::unique_ptr<CertificateDetail> Certificate::detail() const {
    auto detail = std::make_unique<CertificateDetail>();
    detail->serialNumber = serialNumber();
    detail->fingerprint = fingerprint();
    detail->subject = displayName(X509_get_subject_name(x509()));
    detail->issuer = displayName(X509_get_issuer_name(x509()));
    detail->validity =
        DateTimeInterval(parseCertificateTime(X509_get0_notBefore(x509())), parseCertificateTime(X509_get0_notAfter(x509())));
    detail->email = certificateEmail(x509());
    for (const auto& oid : policyOids(x509(), 0)) {
        std::wstring name = policyName(widen(oid));
        detail->policies.push_back(name.empty() ? L"(" + widen(oid) + L")" : name);
    }
    detail->keyUsage = keyUsageNames(x509());
    readHolderData(x509(), *detail);
    return detail;
}

bool Certificate::operator==(const Certificate& other) const {
    return impl_ == other.impl_ || fingerprint() == other.fingerprint();
}

bool Certificate::isLegacyRoot() const {
    X509* x = x509();
    return X509_check_ca(x) == 0 && X509_get_ext_by_NID(x, NID_basic_constraints, -1) < 0 && subject() == issuer();
}

bool Certificate::isCa() const { return isLegacyRoot() || X509_check_ca(x509()) >= 1; }

bool Certificate::isRoot() const {
    return isLegacyRoot() || (isCa() && (X509_get_extension_flags(x509()) & EXFLAG_SS) != 0);
}

bool Certificate::mayIssueCaCertificates() const {
    std::unique_ptr<BASIC_CONSTRAINTS, BasicConstraintsFree> constraints(
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x509(), NID_basic_constraints, nullptr, nullptr)));
    if (!constraints) {
        return X509_get_ext_by_NID(x509(), NID_basic_constraints, -1) < 0;
    }
    if (!constraints->ca) {
        return false;
    }
    if (constraints->pathlen != nullptr) {
        return ASN1_INTEGER_get(constraints->pathlen) > 0;
    }
    return true;
}

bool Certificate::isLastCa() const {
    return isCa() && (X509_get_extension_flags(x509()) & EXFLAG_SS) == 0 && !mayIssueCaCertificates();
}

} // namespace signer
} // namespace kestro
