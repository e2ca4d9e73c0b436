#include "signer/ext/JksDataStream.h"

namespace kestro {
namespace signer {
namespace ext {

uint32_t JksReader::u32()
{
    Bytes b = bytes(4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

int64_t JksReader::i64()
{
    uint64_t hi = u32();
    uint64_t lo = u32();
    return int64_t((hi << 32) | lo);
}

Bytes JksReader::bytes(size_t count)
{
    if (count > size_ - pos_)
        throw JksFormatError("key store data ends early");
    Bytes b(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return b;
}

std::string JksReader::utf()
{
    Bytes b = bytes(2);
    size_t len = (size_t(b[0]) << 8) | b[1];
    Bytes s = bytes(len);
    std::u16string units;
    for (size_t i = 0; i < s.size();) {
        unsigned c = s[i];
        if (c < 0x80 && c != 0) {
            units.push_back(char16_t(c));
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (s[i + 1] & 0xC0) == 0x80) {
            units.push_back(char16_t(((c & 0x1F) << 6) | (s[i + 1] & 0x3F)));
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size() && (s[i + 1] & 0xC0) == 0x80 &&
                   (s[i + 2] & 0xC0) == 0x80) {
            units.push_back(char16_t(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)));
            i += 3;
        } else {
            throw JksFormatError("malformed text in key store");
        }
    }
    return utf16ToUtf8(units);
}

void JksWriter::u32(uint32_t v)
{
    out_.push_back(static_cast<unsigned char>(v >> 24));
    out_.push_back(static_cast<unsigned char>(v >> 16));
    out_.push_back(static_cast<unsigned char>(v >> 8));
    out_.push_back(static_cast<unsigned char>(v));
}

void JksWriter::i64(int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    u32(static_cast<uint32_t>(u >> 32));
    u32(static_cast<uint32_t>(u));
}

void JksWriter::utf(const std::string& utf8)
{
    Bytes enc;
    for (char16_t c : utf8ToUtf16(utf8)) {
        if (c != 0 && c < 0x80) {
            enc.push_back(static_cast<unsigned char>(c));
        } else if (c < 0x800) {
            enc.push_back(static_cast<unsigned char>(0xC0 | (c >> 6)));
            enc.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else {
            enc.push_back(static_cast<unsigned char>(0xE0 | (c >> 12)));
            enc.push_back(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            enc.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        }
    }
    if (enc.size() > 0xFFFF)
        throw JksFormatError("text too long for the key store");
    out_.push_back(static_cast<unsigned char>(enc.size() >> 8));
    out_.push_back(static_cast<unsigned char>(enc.size()));
    bytes(enc);
}

std::u16string utf8ToUtf16(const std::string& utf8)
{
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        unsigned c = s[i];
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            throw JksFormatError("text is not UTF-8");
        }
        if (i + len > n)
            throw JksFormatError("text is not UTF-8");
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                throw JksFormatError("text is not UTF-8");
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw JksFormatError("text is not UTF-8");
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            throw JksFormatError("text is not valid UTF-16");
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

Bytes javaPasswordBytes(const std::string& utf8Password)
{
    Bytes out;
    for (char16_t c : utf8ToUtf16(utf8Password)) {
        out.push_back(static_cast<unsigned char>(c >> 8));
        out.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    return out;
}

} // namespace ext
} // namespace signer
} // namespace kestro
