// A small reader of DER encodings: the certificate fields a store indexes, without a full decode.
#include "platform/CertDer.h"

#include <cstring>

namespace kplatform {
namespace standin {
namespace detail {

namespace {

// One element: its tag byte and content. Only low tag numbers and definite lengths, as DER has.
struct Element {
    unsigned char tag = 0;
    const unsigned char* content = nullptr;
    std::size_t length = 0;
};

class Reader {
public:
    Reader(const unsigned char* data, std::size_t length) : at_(data), end_(data + length) {}

    bool atEnd() const { return at_ == end_; }
    bool peek(unsigned char tag) const { return at_ < end_ && *at_ == tag; }

    // Reads one tag-length-value and moves past it. It refuses high tag numbers (low five bits all
    // set), the indefinite form 0x80 and lengths over four bytes. For example, 30 82 01 0A gives
    // tag 0x30 and length 0x010A = 266. A length longer than what remains fails, so content never
    // points past the end.
    bool next(Element& e)
    {
        if (end_ - at_ < 2 || (*at_ & 0x1F) == 0x1F)
            return false;
        e.tag = *at_++;
        std::size_t length = *at_++;
        if (length & 0x80) {
            const std::size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 4 || static_cast<std::size_t>(end_ - at_) < bytes)
                return false;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i)
                length = (length << 8) | *at_++;
        }
        if (static_cast<std::size_t>(end_ - at_) < length)
            return false;
        e.content = at_;
        e.length = length;
        at_ += length;
        return true;
    }

    // The element is consumed even when its tag differs.
    bool next(Element& e, unsigned char tag) { return next(e) && e.tag == tag; }

private:
    const unsigned char* at_;
    const unsigned char* end_;
};

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kOid = 0x06;
constexpr unsigned char kBoolean = 0x01;
const unsigned char kBasicConstraintsOid[] = {0x55, 0x1D, 0x13};  // 2.5.29.19

// The bytes from start to the end of e. Starting at the end of the previous element, this yields a
// field's whole encoding, tag and length included.
std::string whole(const unsigned char* start, const Element& e)
{
    return std::string(reinterpret_cast<const char*>(start), static_cast<std::size_t>(e.content + e.length - start));
}

// The cA flag of a basicConstraints value; true also when the value cannot be read, so that a
// certificate is never wrongly taken for no authority.
bool caFlagOf(const Element& value)
{
    // The OCTET STRING must hold exactly one SEQUENCE. cA is optional and defaults to false, so a
    // sequence that does not start with a BOOLEAN (empty, or only a path length) means no
    // authority. A cA BOOLEAN of a length other than 1, or with a non-zero byte, counts as true.
    Reader octets(value.content, value.length);
    Element constraints, flag;
    if (!octets.next(constraints, kSequence) || !octets.atEnd())
        return true;
    Reader fields(constraints.content, constraints.length);
    if (!fields.peek(kBoolean))
        return false;
    return !fields.next(flag, kBoolean) || flag.length != 1 || flag.content[0] != 0;
}

void readExtensions(const Element& wrapper, CertDerFacts& facts)
{
    Reader outer(wrapper.content, wrapper.length);
    Element list, extension;
    if (!outer.next(list, kSequence))
        return;
    Reader extensions(list.content, list.length);
    // Reading stops at the first malformed extension; extensions read before it keep their effect.
    while (!extensions.atEnd()) {
        if (!extensions.next(extension, kSequence))
            return;
        Reader fields(extension.content, extension.length);
        Element oid, critical, value;
        if (!fields.next(oid, kOid))
            return;
        // The optional critical flag is skipped without looking at its value.
        if (fields.peek(kBoolean) && !fields.next(critical))
            return;
        if (!fields.next(value, kOctetString))
            return;
        if (oid.length == sizeof kBasicConstraintsOid &&
            std::memcmp(oid.content, kBasicConstraintsOid, sizeof kBasicConstraintsOid) == 0) {
            // A second basicConstraints makes the certificate doubtful: keep it as a possible authority.
            facts.caFlag = facts.basicConstraints || caFlagOf(value);
            facts.basicConstraints = true;
        }
    }
}

bool isStringTag(unsigned char tag)
{
    switch (tag) {
    case 0x03: case 0x04: case 0x0C: case 0x12: case 0x13: case 0x14: case 0x15:
    case 0x16: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1E:
        return true;
    default:
        return false;
    }
}

} // namespace

// Walks Certificate, then TBSCertificate, field by field. Any parse failure returns with
// wellFormed false and whatever was filled so far (serial, issuer, subject).
CertDerFacts certDerFacts(const unsigned char* der, std::size_t length)
{
    CertDerFacts facts;
    Reader top(der, length);
    Element certificate, tbs, algorithm, signature;
    if (!top.next(certificate, kSequence) || !top.atEnd())
        return facts;
    Reader parts(certificate.content, certificate.length);
    if (!parts.next(tbs, kSequence) || !parts.next(algorithm, kSequence) || !parts.next(signature, kBitString) ||
        !parts.atEnd())
        return facts;

    Reader fields(tbs.content, tbs.length);
    Element e;
    // The explicit [0] version field is optional and absent in version 1 certificates.
    if (fields.peek(0xA0) && !fields.next(e))
        return facts;
    if (!fields.next(e, kInteger))
        return facts;
    // The serial is kept as its raw content bytes, a leading sign byte included.
    facts.serial.assign(reinterpret_cast<const char*>(e.content), e.length);
    if (!fields.next(e, kSequence))  // signature algorithm
        return facts;
    // The issuer's tag begins right after the algorithm element, so whole yields the full encoded
    // Name.
    const unsigned char* issuerStart = e.content + e.length;
    if (!fields.next(e, kSequence))
        return facts;
    facts.issuer = whole(issuerStart, e);
    if (!fields.next(e, kSequence))  // validity
        return facts;
    const unsigned char* subjectStart = e.content + e.length;
    if (!fields.next(e, kSequence))
        return facts;
    facts.subject = whole(subjectStart, e);
    if (!fields.next(e, kSequence))  // subject public key
        return facts;
    // Only the [3] extensions wrapper (0xA3) is read; other trailing fields are skipped. Reaching
    // the end with no malformed element marks the certificate well-formed.
    while (!fields.atEnd()) {
        if (!fields.next(e))
            return facts;
        if (e.tag == 0xA3)
            readExtensions(e, facts);
    }
    facts.wellFormed = true;
    return facts;
}

// Each attribute becomes its OID content bytes, a NUL, then the value's bytes up to its first NUL.
// "*" stands for a value without a string tag, and a malformed Name gives only {"*"}. Input that
// does not start with a SEQUENCE gives an empty list.
std::vector<std::string> nameAttributes(const unsigned char* der, std::size_t length)
{
    std::vector<std::string> attributes;
    Reader top(der, length);
    Element name, set, pair, oid, value;
    if (!top.next(name, kSequence))
        return attributes;
    Reader sets(name.content, name.length);
    while (!sets.atEnd()) {
        if (!sets.next(set, kSet))
            return {"*"};
        Reader pairs(set.content, set.length);
        while (!pairs.atEnd()) {
            if (!pairs.next(pair, kSequence))
                return {"*"};
            Reader fields(pair.content, pair.length);
            if (!fields.next(oid, kOid) || !fields.next(value))
                return {"*"};
            if (!isStringTag(value.tag)) {
                attributes.emplace_back("*");
                continue;
            }
            const char* text = reinterpret_cast<const char*>(value.content);
            std::string attribute(reinterpret_cast<const char*>(oid.content), oid.length);
            attribute += '\0';
            // strnlen cuts the value at an embedded NUL and never reads past its length.
            attribute.append(text, strnlen(text, value.length));
            attributes.push_back(std::move(attribute));
        }
    }
    return attributes;
}

} // namespace detail
} // namespace standin
} // namespace kplatform
