#pragma once
// ICP-Brasil policy names: the table's rows and their lookup.
#include <cstddef>
#include <string>

namespace kestro {
namespace signer {

struct PolicyNameRow {
    const wchar_t* oid;   // dotted OID
    const wchar_t* name;  // title of the authority's document for that OID
};

// The rows, sorted by oidLess, without duplicates.
const PolicyNameRow* policyNameTable();
std::size_t policyNameTableSize();

// Component-wise numeric order of dotted OIDs; see the definition for non-numeric components.
bool oidLess(const std::wstring& left, const std::wstring& right);

// The name of a policy or practice-statement OID, or "" when the table has none.
std::wstring policyName(const std::wstring& oid);

} // namespace signer
} // namespace kestro
