#include "promptui/SecretText.h"

#include "host/base/TextConversion.h"

#include <openssl/crypto.h>

#include <cstring>

namespace OrvalisDll {

void wipe(std::string& text)
{
    text.resize(text.capacity());
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

void wipe(std::wstring& text)
{
    text.resize(text.capacity());
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size() * sizeof(wchar_t));
    text.clear();
}

SecretWide::SecretWide(const char* utf8)
{
    SecretString narrow(utf8 ? utf8 : "");
    text_ = OrvalisLibrary::wideStringConverter.from_bytes(narrow.text());
}

std::size_t SecretBuffer::length() const
{
    return ::strnlen(bytes_.data(), bytes_.size());
}

bool SecretBuffer::assign(const std::string& text)
{
    clear();
    if (text.size() >= bytes_.size())
        return false;
    std::memcpy(bytes_.data(), text.data(), text.size());
    return true;
}

void SecretBuffer::clear()
{
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

} // namespace OrvalisDll
