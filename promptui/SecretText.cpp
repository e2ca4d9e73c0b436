#include "promptui/SecretText.h"

#include "host/base/TextConversion.h"

#include <cstring>

namespace OrvalisDll {

SecretWide::SecretWide(const char* utf8)
{
    SecretString narrow(utf8 ? utf8 : "");
    text_ = OrvalisLibrary::wideStringConverter.from_bytes(narrow.get());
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
    OrvalisLibrary::wipeSecret(bytes_.data(), bytes_.size());
}

} // namespace OrvalisDll
