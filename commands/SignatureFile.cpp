#include "commands/SignatureFile.h"

#include <algorithm>
#include <cstdint>

namespace OrvalisLibrary {
namespace {

const unsigned char kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr int kMaxDepth = 64;  // indefinite lengths open at once while an element is skipped

// The file's bytes in order, through a small buffer; a long stretch is skipped by seeking. Nothing past
// the size the file had when opened is read.
class ByteStream {
public:
    explicit ByteStream(kplatform::RegularFile& file) : file(file), size(file.size()) {}

    std::uint64_t position() const { return bufferStart + at; }
    std::uint64_t fileSize() const { return size; }

    bool next(unsigned char& byte)
    {
        if (at == have && !fill())
            return false;
        byte = buffer[at++];
        return true;
    }

    // `count` is at most what is left of the file.
    bool skip(std::uint64_t count)
    {
        if (count <= have - at) {
            at += std::size_t(count);
            return true;
        }
        const std::uint64_t target = position() + count;
        if (target > size)
            return false;
        bufferStart = target;
        at = have = 0;
        return file.seek(target);
    }

private:
    bool fill()
    {
        bufferStart += have;
        at = have = 0;
        if (bufferStart >= size)
            return false;
        const long count = file.read(buffer, std::size_t(std::min<std::uint64_t>(sizeof buffer, size - bufferStart)));
        if (count <= 0)
            return false;
        have = std::size_t(count);
        return true;
    }

    kplatform::RegularFile& file;
    const std::uint64_t size;
    unsigned char buffer[16384];
    std::uint64_t bufferStart = 0;  // the file position of buffer[0]
    std::size_t at = 0, have = 0;
};

struct Header {
    unsigned char form = 0;     // class and constructed bit (the first octet's top three bits)
    std::uint32_t number = 0;   // tag number, from the low or the high tag form
    bool end = false;           // the end-of-contents octets: 00 00 exactly
    bool indefinite = false;
    std::uint64_t length = 0;   // of a definite-length content

    bool constructed() const { return (form & 0x20) != 0; }
    // The element has the tag of the one-octet identifier `id`, in whichever form it was written.
    bool is(unsigned char id) const { return form == (id & 0xE0) && number == (id & 0x1Fu); }
    // The same for a SET OF, which the CMS decoder also takes in the primitive form.
    bool isSetOf(unsigned char id) const { return (form & 0xC0) == (id & 0xC0) && number == (id & 0x1Fu); }
    bool endOfContents() const { return end; }
};

// The identifier and length octets at the stream's position; a definite content must end by `limit`.
// As lenient as the CMS decoder the signatures come from: long tag and length forms with leading zeros are
// read for their value.
bool readHeader(ByteStream& in, std::uint64_t limit, Header& h)
{
    auto next = [&in, limit](unsigned char& byte) { return in.position() < limit && in.next(byte); };
    h = Header();
    unsigned char byte = 0;
    if (!next(byte))
        return false;
    h.form = byte & 0xE0;
    h.number = byte & 0x1Fu;
    const bool zeroIdentifier = byte == 0;
    if (h.number == 0x1F) {
        h.number = 0;
        do {
            if (!next(byte) || h.number > (0xFFFFFFFFu >> 7))
                return false;
            h.number = (h.number << 7) | (byte & 0x7Fu);
        } while (byte & 0x80);
    }
    if (!next(byte))
        return false;
    h.end = zeroIdentifier && byte == 0;
    if (byte == 0x80) {
        h.indefinite = true;
        return h.constructed();  // only a constructed element may have an indefinite length
    }
    if (byte & 0x80) {
        unsigned significant = 0;
        for (unsigned count = byte & 0x7Fu; count > 0; --count) {
            if (!next(byte))
                return false;
            if (significant == 0 && byte == 0)
                continue;
            if (++significant > 8)
                return false;
            h.length = (h.length << 8) | byte;
        }
    } else {
        h.length = byte;
    }
    return h.length <= limit - in.position();
}

// The content of a constructed element: a definite one ends at `end`; an indefinite one at its
// end-of-contents octets, which must come by `end` (the limit of the nearest definite element around).
struct Frame {
    bool indefinite;
    std::uint64_t end;
};

Frame enter(const ByteStream& in, const Header& h, const Frame& parent)
{
    return {h.indefinite, h.indefinite ? parent.end : in.position() + h.length};
}

enum class Next { Child, End, Bad };

Next nextChild(ByteStream& in, const Frame& f, Header& child)
{
    if (!f.indefinite && in.position() == f.end)
        return Next::End;
    if (!readHeader(in, f.end, child))
        return Next::Bad;
    if (child.endOfContents())
        return f.indefinite ? Next::End : Next::Bad;
    return Next::Child;
}

// Past the content of an element whose header was just read: by its length, or through its children
// to its end-of-contents octets.
bool skipContent(ByteStream& in, const Header& h, const Frame& around)
{
    if (!h.indefinite)
        return in.skip(h.length);
    int open = 1;
    while (open > 0) {
        Header inner;
        if (!readHeader(in, around.end, inner))
            return false;
        if (inner.endOfContents())
            --open;
        else if (inner.indefinite && ++open > kMaxDepth)
            return false;
        else if (!inner.indefinite && !in.skip(inner.length))
            return false;
    }
    return true;
}

bool skipChild(ByteStream& in, const Frame& f, unsigned char id, bool setOf = false)
{
    Header h;
    return nextChild(in, f, h) == Next::Child && (setOf ? h.isSetOf(id) : h.is(id)) && skipContent(in, h, f);
}

// Every remaining child skipped, then the frame's end.
bool skipRest(ByteStream& in, const Frame& f)
{
    for (;;) {
        Header h;
        const Next next = nextChild(in, f, h);
        if (next != Next::Child)
            return next == Next::End;
        if (!skipContent(in, h, f))
            return false;
    }
}

// EncapsulatedContentInfo: the content type, then optionally [0] holding one OCTET STRING (primitive, or
// constructed from pieces), skipped by its lengths.
bool encapsulatedContent(ByteStream& in, const Frame& f)
{
    if (!skipChild(in, f, 0x06))
        return false;
    Header h;
    const Next next = nextChild(in, f, h);
    if (next != Next::Child)
        return next == Next::End;
    if (!h.is(0xA0))
        return false;
    const Frame content = enter(in, h, f);
    if (nextChild(in, content, h) != Next::Child || !(h.is(0x04) || h.is(0x24)) || !skipContent(in, h, content))
        return false;
    return nextChild(in, content, h) == Next::End && nextChild(in, f, h) == Next::End;
}

// SignerInfos: one signer at least, each a SEQUENCE that starts with its version.
bool signerInfos(ByteStream& in, const Frame& f)
{
    bool any = false;
    for (;;) {
        Header h;
        const Next next = nextChild(in, f, h);
        if (next != Next::Child)
            return next == Next::End && any;
        if (!h.is(0x30))
            return false;
        const Frame signer = enter(in, h, f);
        if (!skipChild(in, signer, 0x02) || !skipRest(in, signer))
            return false;
        any = true;
    }
}

bool signedData(ByteStream& in, const Frame& f)
{
    Header h;
    if (!skipChild(in, f, 0x02) || !skipChild(in, f, 0x31, true) || nextChild(in, f, h) != Next::Child ||
        !h.is(0x30) || !encapsulatedContent(in, enter(in, h, f)))
        return false;
    Next next = nextChild(in, f, h);
    for (unsigned char optional : {0xA0, 0xA1}) {  // certificates, crls
        if (next == Next::Child && h.isSetOf(optional)) {
            if (!skipContent(in, h, f))
                return false;
            next = nextChild(in, f, h);
        }
    }
    return next == Next::Child && h.isSetOf(0x31) && signerInfos(in, enter(in, h, f)) &&
           nextChild(in, f, h) == Next::End;
}

} // namespace

bool holdsSignature(kplatform::RegularFile& file)
{
    if (!file.isOpen() || !file.seek(0))
        return false;
    ByteStream in(file);
    const Frame whole{false, in.fileSize()};
    Header h;
    if (!readHeader(in, whole.end, h) || !h.is(0x30))
        return false;
    const Frame contentInfo = enter(in, h, whole);
    if (nextChild(in, contentInfo, h) != Next::Child || !h.is(0x06) || h.length != sizeof kSignedDataOid)
        return false;
    for (unsigned char expected : kSignedDataOid) {
        unsigned char byte = 0;
        if (!in.next(byte) || byte != expected)
            return false;
    }
    if (nextChild(in, contentInfo, h) != Next::Child || !h.is(0xA0))
        return false;
    const Frame explicitContent = enter(in, h, contentInfo);
    if (nextChild(in, explicitContent, h) != Next::Child || !h.is(0x30) || !signedData(in, enter(in, h, explicitContent)))
        return false;
    return nextChild(in, explicitContent, h) == Next::End && nextChild(in, contentInfo, h) == Next::End &&
           in.position() == in.fileSize();
}

} // namespace OrvalisLibrary
