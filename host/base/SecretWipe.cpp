#include "host/base/SecretWipe.h"

#include <string.h>

namespace OrvalisLibrary {

void wipeSecret(void* data, std::size_t size) noexcept
{
    if (data != nullptr && size > 0)
        ::explicit_bzero(data, size);
}

void wipeSecret(std::string& text) noexcept
{
    // The whole capacity: a shorter text may have left an older secret behind its end.
    text.resize(text.capacity());
    wipeSecret(&text[0], text.size());
    text.clear();
}

void wipeSecret(std::wstring& text) noexcept
{
    text.resize(text.capacity());
    wipeSecret(&text[0], text.size() * sizeof(wchar_t));
    text.clear();
}

void wipeSecret(Json::Value& value) noexcept
{
    switch (value.type()) {
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        // jsoncpp keeps each string in a buffer of its own, allocated writable.
        if (value.getString(&begin, &end) && begin != nullptr)
            wipeSecret(const_cast<char*>(begin), static_cast<std::size_t>(end - begin));
        break;
    }
    case Json::arrayValue:
    case Json::objectValue:
        for (Json::Value& member : value)
            wipeSecret(member);
        break;
    default:
        break;
    }
}

} // namespace OrvalisLibrary
