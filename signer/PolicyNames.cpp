// Rows of the ICP-Brasil policy-name table: policy and practice-statement OIDs with the titles of
// their documents, sorted by oidLess. Only rows whose title was confirmed from published sources.
#include "signer/IcpBrasil.h"

#include <iterator>

namespace kestro {
namespace signer {

namespace {

const PolicyNameRow kRows[] = {
    // practice statements
    {L"2.16.76.1.1.0", L"Declaração de Práticas de Certificação da Autoridade Certificadora Raiz da ICP-Brasil"},
    // certificate policies
    {L"2.16.76.1.2.1.55", L"Política de Certificado A1 da Autoridade Certificadora ONLINE RFB"},
    {L"2.16.76.1.2.1.58", L"Política de Certificado A1 da Autoridade Certificadora DOCCLOUD RFB"},
    {L"2.16.76.1.2.3.36", L"Política de Certificado A3 da Autoridade Certificadora VALID RFB"},
    {L"2.16.76.1.2.4.2", L"AC SERASA RFB Política de Certificado de Assinatura Digital Tipo A4"},
    {nullptr, nullptr},  // end marker, not a row
};

} // namespace

const PolicyNameRow* policyNameTable() { return kRows; }

std::size_t policyNameTableSize() { return std::size(kRows) - 1; }

} // namespace signer
} // namespace kestro
