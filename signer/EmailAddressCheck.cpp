#include "signer/EmailAddressCheck.h"

#include <cstring>

namespace kestro {
namespace signer {

namespace {

using Iter = std::string::const_iterator;

bool isLowerOrDigit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool isAtomChar(unsigned char c) {
    return isLowerOrDigit(c) || (c != 0 && std::strchr("!#$%&'*+/=?^_{|}~-", c) != nullptr);
}

// Characters allowed after a backslash: 0x01-0x09, 0x0b, 0x0c, 0x0e-0x7f.
bool isEscapable(unsigned char c) { return c >= 0x01 && c <= 0x7f && c != 0x0a && c != 0x0d; }

// Unescaped characters of a quoted local part: 0x01-0x08, 0x0b, 0x0c, 0x0e-0x1f, 0x21, 0x23-0x5b, 0x5d-0x7f.
bool isQuotedChar(unsigned char c) {
    return isEscapable(c) && c != 0x09 && c != 0x20 && c != '"' && c != '\\';
}

// Unescaped characters of an address literal's tagged part: as quoted text, plus '"', '\\' and ']'.
bool isLiteralChar(unsigned char c) { return isEscapable(c) && c != 0x09 && c != 0x20; }

// atom ("." atom)*, ending at `end`.
bool isDotAtom(Iter begin, Iter end) {
    bool needChar = true;
    for (Iter it = begin; it != end; ++it) {
        const auto c = static_cast<unsigned char>(*it);
        if (c == '.' && !needChar) {
            needChar = true;
        } else if (isAtomChar(c)) {
            needChar = false;
        } else {
            return false;
        }
    }
    return !needChar;
}

// '"' (quoted char | '\' escapable)* '"' starting at `it`; on success `it` is past the closing quote.
bool readQuoted(Iter& it, Iter end) {
    if (it == end || *it != '"') {
        return false;
    }
    for (++it; it != end; ++it) {
        const auto c = static_cast<unsigned char>(*it);
        if (c == '"') {
            ++it;
            return true;
        }
        if (c == '\\') {
            if (++it == end || !isEscapable(static_cast<unsigned char>(*it))) {
                return false;
            }
        } else if (!isQuotedChar(c)) {
            return false;
        }
    }
    return false;
}

// [a-z0-9] ([a-z0-9-]* [a-z0-9])?
bool isLabel(Iter begin, Iter end) {
    if (begin == end || !isLowerOrDigit(static_cast<unsigned char>(*begin)) ||
        !isLowerOrDigit(static_cast<unsigned char>(*(end - 1)))) {
        return false;
    }
    for (Iter it = begin; it != end; ++it) {
        if (!isLowerOrDigit(static_cast<unsigned char>(*it)) && *it != '-') {
            return false;
        }
    }
    return true;
}

// Two or more labels separated by dots.
bool isDomainName(Iter begin, Iter end) {
    int labels = 0;
    Iter start = begin;
    for (Iter it = begin;; ++it) {
        if (it == end || *it == '.') {
            if (!isLabel(start, it)) {
                return false;
            }
            ++labels;
            if (it == end) {
                break;
            }
            start = it + 1;
        }
    }
    return labels >= 2;
}

// One to three digits with a value up to 255.
bool isOctet(Iter begin, Iter end) {
    const auto length = end - begin;
    if (length < 1 || length > 3) {
        return false;
    }
    int value = 0;
    for (Iter it = begin; it != end; ++it) {
        if (*it < '0' || *it > '9') {
            return false;
        }
        value = value * 10 + (*it - '0');
    }
    return value <= 255;
}

// tag ":" (literal char | '\' escapable)+ where tag is [a-z0-9-]* [a-z0-9].
bool isTaggedLiteral(Iter begin, Iter end) {
    Iter colon = begin;
    while (colon != end && *colon != ':') {
        ++colon;
    }
    if (colon == begin || colon == end || !isLowerOrDigit(static_cast<unsigned char>(*(colon - 1)))) {
        return false;
    }
    for (Iter it = begin; it != colon; ++it) {
        if (!isLowerOrDigit(static_cast<unsigned char>(*it)) && *it != '-') {
            return false;
        }
    }
    if (colon + 1 == end) {
        return false;
    }
    // A backslash may always stand for itself, so only a tab or blank needs one right before it.
    for (Iter it = colon + 1; it != end; ++it) {
        const auto c = static_cast<unsigned char>(*it);
        if (isLiteralChar(c)) {
            continue;
        }
        if (!isEscapable(c) || it == colon + 1 || *(it - 1) != '\\') {
            return false;
        }
    }
    return true;
}

// "[" octet "." octet "." octet "." (octet | tagged literal) "]"
bool isAddressLiteral(Iter begin, Iter end) {
    if (end - begin < 2 || *begin != '[' || *(end - 1) != ']') {
        return false;
    }
    Iter it = begin + 1;
    const Iter last = end - 1;
    for (int i = 0; i < 3; ++i) {
        Iter dot = it;
        while (dot != last && *dot != '.') {
            ++dot;
        }
        if (dot == last || !isOctet(it, dot)) {
            return false;
        }
        it = dot + 1;
    }
    return isOctet(it, last) || isTaggedLiteral(it, last);
}

} // namespace

bool isAcceptedEmailAddress(const std::string& text) {
    Iter it = text.begin();
    const Iter end = text.end();
    Iter at;
    if (it != end && *it == '"') {
        if (!readQuoted(it, end)) {
            return false;
        }
        at = it;
    } else {
        at = it;
        while (at != end && *at != '@') {
            ++at;
        }
        if (!isDotAtom(it, at)) {
            return false;
        }
    }
    if (at == end || *at != '@') {
        return false;
    }
    return isDomainName(at + 1, end) || isAddressLiteral(at + 1, end);
}

} // namespace signer
} // namespace kestro
