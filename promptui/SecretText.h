#pragma once
// Holders of typed secrets (PINs, passwords) that are wiped when cleared or destroyed.
#include "host/base/SecretWipe.h"

#include <array>
#include <cstddef>
#include <string>

namespace OrvalisDll {

// Size of every PIN, password and path buffer of the library and of its callers.
constexpr std::size_t kTextBufferSize = 2048;

// A typed text that is wiped when it goes.
using SecretString = OrvalisLibrary::WipedString;

// The wide (UTF-32) form of an 8-bit UTF-8 password, wiped when it goes. Throws std::range_error for
// text that is not valid UTF-8.
class SecretWide {
public:
    explicit SecretWide(const char* utf8);
    ~SecretWide() { OrvalisLibrary::wipeSecret(text_); }
    SecretWide(const SecretWide&) = delete;
    SecretWide& operator=(const SecretWide&) = delete;

    const std::wstring& text() const { return text_; }

private:
    std::wstring text_;
};

// A NUL-terminated text in a fixed buffer of kTextBufferSize bytes, zeroed when cleared or destroyed.
class SecretBuffer {
public:
    SecretBuffer() { bytes_.fill(0); }
    ~SecretBuffer() { clear(); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    char* data() { return bytes_.data(); }
    const char* c_str() const { return bytes_.data(); }
    std::size_t length() const;
    bool empty() const { return bytes_[0] == '\0'; }
    // Copies a text shorter than the buffer; the rest is zeroed. Returns false (buffer cleared) when the
    // text does not fit with its terminator.
    bool assign(const std::string& text);
    void clear();

private:
    std::array<char, kTextBufferSize> bytes_;
};

} // namespace OrvalisDll
