#pragma once
// The e-mail address check of request subject alternative names.
#include <string>

namespace kestro {
namespace signer {

// Whether the whole text is an address of the accepted form: a lower-case dot-atom or a quoted local
// part, "@", then lower-case domain labels or an address literal in brackets ("[1.2.3.4]" or
// "[1.2.3.tag:text]"). Case-sensitive. Runs in time linear in the text, without recursion.
bool isAcceptedEmailAddress(const std::string& text);

} // namespace signer
} // namespace kestro
