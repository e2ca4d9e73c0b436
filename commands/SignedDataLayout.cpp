#include "commands/SignedDataLayout.h"

#include <openssl/cms.h>
#include <openssl/objects.h>

namespace OrvalisLibrary {

namespace {

const unsigned char kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// The whole OBJECT IDENTIFIER element of id-data.
const char kDataType[] = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01";
constexpr int kMaxDepth = 64;

struct Tlv {
    unsigned char tag = 0;
    std::size_t begin = 0, contentBegin = 0, contentEnd = 0, end = 0;
};

// One element starting at `at`, inside [at, limit). Indefinite lengths are followed through their
// children (bounded depth). Low-tag-number form only, as every element of a ContentInfo has.
bool readTlv(const Bytes& d, std::size_t at, std::size_t limit, Tlv& t, int depth = 0)
{
    if (depth > kMaxDepth || at + 2 > limit)
        return false;
    t.begin = at;
    t.tag = d[at++];
    if ((t.tag & 0x1F) == 0x1F)
        return false;
    const unsigned char first = d[at++];
    if (first == 0x80) {
        if (!(t.tag & 0x20))
            return false;  // indefinite length needs a constructed element
        t.contentBegin = at;
        while (true) {
            if (at + 2 > limit)
                return false;
            if (d[at] == 0 && d[at + 1] == 0)
                break;
            Tlv child;
            if (!readTlv(d, at, limit, child, depth + 1))
                return false;
            at = child.end;
        }
        t.contentEnd = at;
        t.end = at + 2;
        return true;
    }
    std::uint64_t length = first;
    if (first & 0x80) {
        const unsigned count = first & 0x7F;
        if (count > 8 || at + count > limit)
            return false;
        length = 0;
        for (unsigned i = 0; i < count; ++i)
            length = (length << 8) | d[at++];
    }
    if (length > limit - at)
        return false;
    t.contentBegin = at;
    t.contentEnd = at + std::size_t(length);
    t.end = t.contentEnd;
    return true;
}

std::string lengthOctets(std::uint64_t length)
{
    if (length < 0x80)
        return std::string(1, char(length));
    std::string bytes;
    for (std::uint64_t n = length; n; n >>= 8)
        bytes.insert(bytes.begin(), char(n & 0xFF));
    return std::string(1, char(0x80 | bytes.size())) + bytes;
}

std::string header(unsigned char tag, std::uint64_t length)
{
    return std::string(1, char(tag)) + lengthOctets(length);
}

} // namespace

bool isCmsSignedData(const Bytes& bytes)
{
    if (bytes.empty())
        return false;
    const unsigned char* p = bytes.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(bytes.size()));
    if (!cms)
        return false;
    bool signers = false;
    if (OBJ_obj2nid(CMS_get0_type(cms)) == NID_pkcs7_signed) {
        STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
        signers = infos != nullptr && sk_CMS_SignerInfo_num(infos) > 0;
    }
    const bool whole = p == bytes.data() + bytes.size();
    CMS_ContentInfo_free(cms);
    return signers && whole;
}

bool SignedDataLayout::parse(const Bytes& d)
{
    source = &d;
    Tlv contentInfo, type, explicitContent, signedData, version, digests, encap, encapType;
    if (!readTlv(d, 0, d.size(), contentInfo) || contentInfo.tag != 0x30 || contentInfo.end != d.size())
        return false;
    if (!readTlv(d, contentInfo.contentBegin, contentInfo.contentEnd, type) || type.tag != 0x06 ||
        type.contentEnd - type.contentBegin != sizeof kSignedDataOid ||
        !std::equal(kSignedDataOid, kSignedDataOid + sizeof kSignedDataOid, d.begin() + long(type.contentBegin)))
        return false;
    if (!readTlv(d, type.end, contentInfo.contentEnd, explicitContent) || explicitContent.tag != 0xA0 ||
        !readTlv(d, explicitContent.contentBegin, explicitContent.contentEnd, signedData) || signedData.tag != 0x30)
        return false;
    if (!readTlv(d, signedData.contentBegin, signedData.contentEnd, version) || version.tag != 0x02 ||
        !readTlv(d, version.end, signedData.contentEnd, digests) || digests.tag != 0x31 ||
        !readTlv(d, digests.end, signedData.contentEnd, encap) || encap.tag != 0x30 ||
        !readTlv(d, encap.contentBegin, encap.contentEnd, encapType) || encapType.tag != 0x06)
        return false;
    outerTypeBegin = type.begin;
    outerTypeEnd = type.end;
    headerFieldsBegin = version.begin;
    headerFieldsEnd = digests.end;
    restBegin = encap.end;
    restEnd = signedData.contentEnd;
    return true;
}

std::string SignedDataLayout::attachedHead(std::uint64_t contentSize) const
{
    const Bytes& d = *source;
    auto slice = [&d](std::size_t begin, std::size_t end) {
        return std::string(d.begin() + long(begin), d.begin() + long(end));
    };
    const std::string octets = header(0x04, contentSize);
    const std::string explicitContent = header(0xA0, octets.size() + contentSize);
    // The content is the file's bytes, so its type is data whatever the detached signature named.
    const std::string encapType(kDataType, sizeof kDataType - 1);
    const std::uint64_t encapLength = encapType.size() + explicitContent.size() + octets.size() + contentSize;
    const std::string encap = header(0x30, encapLength);
    const std::string fields = slice(headerFieldsBegin, headerFieldsEnd);
    const std::uint64_t signedLength = fields.size() + encap.size() + encapLength + (restEnd - restBegin);
    const std::string signedData = header(0x30, signedLength);
    const std::string outerContent = header(0xA0, signedData.size() + signedLength);
    const std::string outerType = slice(outerTypeBegin, outerTypeEnd);
    const std::uint64_t infoLength = outerType.size() + outerContent.size() + signedData.size() + signedLength;
    return header(0x30, infoLength) + outerType + outerContent + signedData + fields + encap + encapType +
           explicitContent + octets;
}

std::string SignedDataLayout::attachedTail() const
{
    return std::string(source->begin() + long(restBegin), source->begin() + long(restEnd));
}

} // namespace OrvalisLibrary
