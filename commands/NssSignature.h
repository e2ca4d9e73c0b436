#pragma once
// NSS for signFiles: started once per process without a database, and the CMS decoder's view of a
// signature.
#include <vector>

namespace OrvalisLibrary {

// PR_Init, NSS_NoDB_Init and SECOID_Init; their results are not needed (a failed start makes every
// later decode fail).
void startNss();

// True when NSS decodes the bytes into a CMS message whose content is SignedData and whose content
// info accepts attached data.
bool nssDecodesSignedData(const std::vector<unsigned char>& der);

} // namespace OrvalisLibrary
