// Rows of the ICP-Brasil policy-name table: policy and practice-statement OIDs with the titles of
// their documents, sorted by oidLess. Only rows whose title was confirmed from published sources.
#include "signer/IcpBrasil.h"

#include <iterator>

namespace kestro {
namespace signer {

namespace {

const PolicyNameRow kRows[] = {
    {nullptr, nullptr},  // end marker, not a row
};

} // namespace

const PolicyNameRow* policyNameTable() { return kRows; }

std::size_t policyNameTableSize() { return std::size(kRows) - 1; }

} // namespace signer
} // namespace kestro
