#include "host/base/TextConversion.h"

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <stdexcept>

namespace OrvalisLibrary {

const char* const kPlatformCodePage = "UTF-8";

const WideStringConverter wideStringConverter{};

namespace conv = boost::locale::conv;

std::string ansiToUtf8(const std::string& text, const std::string& codePage)
{
    return conv::to_utf<char>(text, codePage, conv::skip);
}

std::string utf8ToAnsi(const std::string& text, const std::string& codePage)
{
    return conv::from_utf<char>(text, codePage, conv::skip);
}

std::string WideStringConverter::to_bytes(const std::wstring& wide) const
{
    try {
        return conv::utf_to_utf<char>(wide, conv::stop);
    } catch (const conv::conversion_error&) {
        throw std::range_error("wstring_convert::to_bytes");
    }
}

std::wstring WideStringConverter::from_bytes(const std::string& bytes) const
{
    try {
        return conv::utf_to_utf<wchar_t>(bytes, conv::stop);
    } catch (const conv::conversion_error&) {
        throw std::range_error("wstring_convert::from_bytes");
    }
}

} // namespace OrvalisLibrary
