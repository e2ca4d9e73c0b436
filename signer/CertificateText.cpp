#include "signer/CertificateText.h"

#include <openssl/objects.h>

#include <cctype>
#include <cstring>
#include <sstream>

namespace kestro {
namespace signer {

std::string normalizeHexString(const std::string& text) {
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != ':') {
            compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    std::string result;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        if (i > 0 && i % 2 == 0) {
            result += ' ';
        }
        result += compact[i];
    }
    return result;
}

std::optional<std::array<unsigned char, 20>> fingerprintToBytes(const std::string& text) {
    std::array<unsigned char, 20> bytes{};
    std::istringstream in(text);
    std::string token;
    std::size_t count = 0;
    while (in >> token) {
        if (count == bytes.size()) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (char c : token) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
            const unsigned digit = std::isdigit(static_cast<unsigned char>(c))
                                       ? static_cast<unsigned>(c - '0')
                                       : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
            value = ((value << 4) | digit) & 0xFF;
        }
        bytes[count++] = static_cast<unsigned char>(value);
    }
    if (count != bytes.size()) {
        return std::nullopt;
    }
    return bytes;
}

std::string displayName(const X509_NAME* name) {
    std::string commonName;
    std::string unit;
    std::string organization;
    const int count = name ? X509_NAME_entry_count(name) : 0;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
        const int length = ASN1_STRING_length(value);
        const std::string text =
            (data && length > 0) ? std::string(data, strnlen(data, static_cast<std::size_t>(length))) : std::string();
        switch (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))) {
        case NID_commonName:
            commonName = text;
            break;
        case NID_organizationalUnitName:
            unit = text;
            break;
        case NID_organizationName:
            organization = text;
            break;
        default:
            break;
        }
    }
    if (!commonName.empty()) {
        return commonName;
    }
    if (!unit.empty()) {
        return unit;
    }
    return organization;
}

} // namespace signer
} // namespace kestro
