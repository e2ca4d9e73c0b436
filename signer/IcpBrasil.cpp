#include "signer/IcpBrasil.h"

#include <optional>
#include <vector>

namespace kestro {
namespace signer {

namespace {

std::vector<std::wstring> components(const std::wstring& oid) {
    std::vector<std::wstring> parts;
    std::wstring current;
    for (wchar_t c : oid) {
        if (c == L'.') {
            if (!current.empty()) {
                parts.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        parts.push_back(current);
    }
    return parts;
}

// A component read as a 16-bit signed number; no value when it is not one.
std::optional<int> shortNumber(const std::wstring& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - L'0');
        if (value > 32768) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > 32767 || value < -32768) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace

bool oidLess(const std::wstring& left, const std::wstring& right) {
    const auto l = components(left);
    const auto r = components(right);
    std::size_t i = 0;
    for (; i < l.size() && i < r.size(); ++i) {
        if (l[i] == r[i]) {
            continue;
        }
        const auto a = shortNumber(l[i]);
        const auto b = shortNumber(r[i]);
        if (!a || !b) {
            return true;
        }
        return *a < *b;
    }
    return i == l.size() && i < r.size();
}

std::wstring policyName(const std::wstring& oid) {
    const PolicyNameRow* rows = policyNameTable();
    std::size_t low = 0;
    std::size_t high = policyNameTableSize();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (oidLess(rows[middle].oid, oid)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < policyNameTableSize() && oid == rows[low].oid) {
        return rows[low].name;
    }
    return std::wstring();
}

} // namespace signer
} // namespace kestro
