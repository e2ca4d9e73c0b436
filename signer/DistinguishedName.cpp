#include "signer/DistinguishedName.h"

#include <openssl/objects.h>

#include <algorithm>
#include <cstring>

namespace kestro {
namespace signer {

namespace {

std::string oidText(const ASN1_OBJECT* object) {
    char buffer[128] = {0};
    const int size = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    if (size < 0) {
        return std::string();
    }
    if (static_cast<std::size_t>(size) < sizeof buffer) {
        return std::string(buffer, static_cast<std::size_t>(size));
    }
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    OBJ_obj2txt(&text[0], static_cast<int>(text.size()), object, 1);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string valueText(const ASN1_STRING* value) {
    const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
    const int length = ASN1_STRING_length(value);
    if (data == nullptr || length <= 0) {
        return std::string();
    }
    return std::string(data, strnlen(data, static_cast<std::size_t>(length)));
}

} // namespace

DistinguishedName::DistinguishedName() = default;

DistinguishedName::DistinguishedName(const X509_NAME* name) {
    if (name == nullptr) {
        return;
    }
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        entries_.emplace_back(oidText(X509_NAME_ENTRY_get_object(entry)),
                              valueText(X509_NAME_ENTRY_get_data(entry)));
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    if (length > 0 && der != nullptr) {
        der_.assign(der, der + length);
    }
    OPENSSL_free(der);
}

std::string DistinguishedName::toString() const {
    std::string text;
    for (const auto& entry : entries_) {
        std::string shortName;
        ASN1_OBJECT* object = OBJ_txt2obj(entry.first.c_str(), 1);
        const int nid = object ? OBJ_obj2nid(object) : NID_undef;
        const char* sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        if (sn != nullptr) {
            shortName = sn;
        } else if (object != nullptr) {
            char buffer[80] = {0};
            i2t_ASN1_OBJECT(buffer, sizeof buffer, object);
            shortName = buffer;
        } else {
            shortName = entry.first;
        }
        ASN1_OBJECT_free(object);
        text += "/" + shortName + "=" + entry.second;
    }
    return text;
}

bool DistinguishedName::operator==(const DistinguishedName& other) const {
    if (this == &other) {
        return true;
    }
    if (entries_.size() != other.entries_.size()) {
        return false;
    }
    return std::all_of(entries_.begin(), entries_.end(), [&other](const Entry& entry) {
        return std::find(other.entries_.begin(), other.entries_.end(), entry) != other.entries_.end();
    });
}

} // namespace signer
} // namespace kestro
