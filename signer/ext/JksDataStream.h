#pragma once
// Big-endian reading and writing in the manner of Java's DataInput/DataOutput, as the Java KeyStore
// format uses them: 32- and 64-bit integers and "modified UTF-8" strings with a 16-bit length.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestro {
namespace signer {
namespace ext {

using Bytes = std::vector<unsigned char>;

// Thrown by the reader when the data ends early or holds an impossible value.
class JksFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JksReader {
public:
    JksReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    uint32_t u32();
    int64_t i64();
    Bytes bytes(size_t count);
    std::string utf();          // modified UTF-8 in the file, UTF-8 here
    size_t position() const { return pos_; }

private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

class JksWriter {
public:
    void u32(uint32_t v);
    void i64(int64_t v);
    void bytes(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void utf(const std::string& utf8);   // throws JksFormatError for text that cannot be written
    const Bytes& data() const { return out_; }

private:
    Bytes out_;
};

// UTF-8 to UTF-16 code units and back; std::nullopt-like failure is reported by throwing JksFormatError.
std::u16string utf8ToUtf16(const std::string& utf8);
std::string utf16ToUtf8(const std::u16string& utf16);

// A password as Java hands it to the key store: its UTF-16 code units, two bytes each, big-endian.
Bytes javaPasswordBytes(const std::string& utf8Password);

} // namespace ext
} // namespace signer
} // namespace kestro
