#pragma once
// Subject and subject-alternative-name entries of a certificate request, as a request JSON gives them.
#include <string>
#include <vector>

namespace kestro {
namespace signer {

struct SubjectEntry {
    std::string field;    // OpenSSL short or long name, or a dotted OID
    std::string type;
    std::string content;
};

struct SanEntry {
    std::string field;    // must name subjectAltName
    std::string type;     // general-name kind as decimal text
    std::string OIDContent;
    std::string content;
    std::vector<SubjectEntry> directoryNameList;
};

} // namespace signer
} // namespace kestro
