#include "host/base/Base64.h"

#include "Common/Headers/AppConstants.h"

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/dataflow_exception.hpp>
#include <boost/archive/iterators/transform_width.hpp>


namespace OrvalisLibrary {

namespace {

using boost::archive::iterators::base64_from_binary;
using boost::archive::iterators::binary_from_base64;
using boost::archive::iterators::dataflow_exception;
using boost::archive::iterators::transform_width;

using EncodeIterator =
    base64_from_binary<transform_width<std::vector<unsigned char>::const_iterator, 6, 8>>;
using DecodeIterator = transform_width<binary_from_base64<std::string::const_iterator>, 8, 6>;

[[noreturn]] void notBase64()
{
    throw dataflow_exception(dataflow_exception::invalid_base64_character);
}

} // namespace

std::string vectorToBase64(std::vector<unsigned char> bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    // The iterator zero-fills the final partial group once it compares equal to the end.
    for (EncodeIterator it(bytes.cbegin()), end(bytes.cend()); it != end; ++it)
        text.push_back(*it);
    while (text.size() % 4 != 0)
        text.push_back('=');
    return text;
}

std::vector<unsigned char> base64ToVector(std::string text)
{
    // Padding: at most two "=" and only at the very end.
    std::size_t dataLength = text.size();
    while (dataLength > 0 && text[dataLength - 1] == '=' && text.size() - dataLength < 2)
        --dataLength;
    const std::size_t padding = text.size() - dataLength;
    if (text.find('=') < dataLength)
        notBase64();

    // A final group of one character cannot make a byte; padding may only complete a partial group.
    const std::size_t tail = dataLength % 4;
    if (tail == 1)
        notBase64();
    if (padding > 0 && (tail == 0 || padding > 4 - tail))
        notBase64();

    // Read exactly the bytes the characters carry; spare bits of a partial group are dropped.
    const std::size_t byteCount = dataLength * 6 / 8;
    std::vector<unsigned char> bytes;
    bytes.reserve(byteCount);
    DecodeIterator it(text.cbegin());
    for (std::size_t i = 0; i < byteCount; ++i, ++it)
        bytes.push_back(static_cast<unsigned char>(*it));
    return bytes;
}

std::string base64Encode(const unsigned char* data, unsigned int length)
{
    std::string text;
    text.reserve((static_cast<std::size_t>(length) + 2) / 3 * 4);
    unsigned char group[3];
    unsigned int count = 0;
    auto emit = [&](unsigned int characters) {
        const unsigned char values[4] = {
            static_cast<unsigned char>(group[0] >> 2),
            static_cast<unsigned char>(((group[0] & 0x03) << 4) | (group[1] >> 4)),
            static_cast<unsigned char>(((group[1] & 0x0f) << 2) | (group[2] >> 6)),
            static_cast<unsigned char>(group[2] & 0x3f)};
        for (unsigned int i = 0; i < characters; ++i)
            text.push_back(base64Alphabet[values[i]]);
    };
    for (unsigned int i = 0; i < length; ++i) {
        group[count++] = data[i];
        if (count == 3) {
            emit(4);
            count = 0;
        }
    }
    if (count > 0) {
        for (unsigned int i = count; i < 3; ++i)
            group[i] = 0;
        emit(count + 1);
        text.append(3 - count, '=');
    }
    return text;
}

std::vector<unsigned char> base64Decode(const std::string& text)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    unsigned char values[4];
    unsigned int count = 0;
    auto emit = [&](unsigned int byteCount) {
        const unsigned char out[3] = {
            static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4)),
            static_cast<unsigned char>(((values[1] & 0x0f) << 4) | (values[2] >> 2)),
            static_cast<unsigned char>(((values[2] & 0x03) << 6) | values[3])};
        bytes.insert(bytes.end(), out, out + byteCount);
    };
    for (const char c : text) {
        const bool belongs = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
            || c == '+' || c == '/';
        if (!belongs)
            break;  // the first "=" or any stranger ends the text
        values[count++] = static_cast<unsigned char>(base64Alphabet.find(c));
        if (count == 4) {
            emit(3);
            count = 0;
        }
    }
    if (count > 0) {
        for (unsigned int i = count; i < 4; ++i)
            values[i] = 0;
        emit(count - 1);
    }
    return bytes;
}

} // namespace OrvalisLibrary

namespace OrvalisLibrary {

bool isPaddedBase64(const std::string& text)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    const std::size_t last = text.size() - 4;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (base64Alphabet.find(text[i]) != std::string::npos)
            continue;
        // Padding: the final character, or the final two, of the last group only.
        const std::size_t inGroup = i - last;
        if (text[i] != '=' || i < last || inGroup < 2)
            return false;
        for (std::size_t j = i; j < text.size(); ++j) {
            if (text[j] != '=')
                return false;
        }
        return true;
    }
    return true;
}

} // namespace OrvalisLibrary
