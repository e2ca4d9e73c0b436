#include "signer/HolderData.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace kestro {
namespace signer {

namespace {

// Cuts fixed-length pieces from one otherName value. A piece longer than what remains is empty and
// leaves the position unchanged, so a later, shorter piece may still fit.
class ValueCutter {
public:
    ValueCutter(const unsigned char* data, std::size_t length) : data_(data), length_(length) {}

    std::string take(std::size_t n) {
        if (length_ - position_ < n) {
            return std::string();
        }
        std::string piece(reinterpret_cast<const char*>(data_) + position_, n);
        position_ += n;
        return piece;
    }

    std::string whole() const {
        return length_ == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data_), length_);
    }

private:
    const unsigned char* data_;
    std::size_t length_;
    std::size_t position_ = 0;
};

std::string dottedOid(const ASN1_OBJECT* object) {
    char buffer[501] = {0};
    const int size = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return size > 0 ? std::string(buffer) : std::string();
}

template <typename Description>
std::shared_ptr<Description> holderOfKind(CertificateDetail& detail, int kind) {
    if (detail.holderKind != kind) {
        detail.holder = std::make_shared<Description>();
        detail.holderKind = kind;
    }
    return std::static_pointer_cast<Description>(detail.holder);
}

struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

} // namespace

void readHolderData(const X509* certificate, CertificateDetail& detail) {
    detail.holderKind = 0;
    detail.holder.reset();
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) {
        return;
    }
    const int count = sk_GENERAL_NAME_num(names.get());
    for (int i = 0; i < count; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_OTHERNAME || name->d.otherName == nullptr || name->d.otherName->value == nullptr) {
            continue;
        }
        const ASN1_TYPE* value = name->d.otherName->value;
        if (value->type != V_ASN1_OCTET_STRING && value->type != V_ASN1_PRINTABLESTRING) {
            continue;
        }
        const ASN1_STRING* text = value->value.asn1_string;
        const int length = text ? ASN1_STRING_length(text) : 0;
        ValueCutter cut(text ? ASN1_STRING_get0_data(text) : nullptr, length > 0 ? static_cast<std::size_t>(length) : 0);
        const std::string oid = dottedOid(name->d.otherName->type_id);

        if (oid == "2.16.76.1.3.1") {
            auto person = holderOfKind<CertificateDetail::PersonDescription>(detail, 1);
            person->birthDate = cut.take(8);
            person->cpf = cut.take(11);
            person->nis = cut.take(11);
            person->rg = cut.take(15);
            person->rgIssuer = cut.take(6);
        } else if (oid == "2.16.76.1.3.5") {
            auto person = holderOfKind<CertificateDetail::PersonDescription>(detail, 1);
            person->voterId = cut.take(12);
            person->voterZone = cut.take(3);
            person->voterSection = cut.take(4);
            person->voterCity = cut.take(22);
        } else if (oid == "2.16.76.1.3.6") {
            holderOfKind<CertificateDetail::PersonDescription>(detail, 1)->cei = cut.whole();
        } else if (oid == "2.16.76.1.3.4") {
            auto company = holderOfKind<CertificateDetail::CompanyDescription>(detail, 2);
            company->birthDate = cut.take(8);
            company->cpf = cut.take(11);
            company->nis = cut.take(11);
            company->rg = cut.take(15);
            company->rgIssuer = cut.take(6);
        } else if (oid == "2.16.76.1.3.2") {
            holderOfKind<CertificateDetail::CompanyDescription>(detail, 2)->responsibleName = cut.whole();
        } else if (oid == "2.16.76.1.3.3") {
            holderOfKind<CertificateDetail::CompanyDescription>(detail, 2)->cnpj = cut.whole();
        } else if (oid == "2.16.76.1.3.7") {
            holderOfKind<CertificateDetail::CompanyDescription>(detail, 2)->cei = cut.whole();
        }
    }
}

} // namespace signer
} // namespace kestro
