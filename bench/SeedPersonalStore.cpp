// bench-seed-store STORE FILE...: adds DER certificate files to one of the current user's certificate
// stores through the store layer (the folders follow HOME and the XDG variables).
#include "platform/WinCrypt.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: bench-seed-store MY|CA|ROOT|AddressBook FILE.der...\n";
        return 2;
    }
    const std::string name = argv[1];
    const std::wstring wideName(name.begin(), name.end());
    HCERTSTORE store = CertOpenSystemStoreW(0, wideName.c_str());
    if (!store) {
        std::cerr << "cannot open store " << name << " (" << GetLastError() << ")\n";
        return 1;
    }
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_NEWER, nullptr)) {
            std::cerr << argv[i] << ": not added (" << GetLastError() << ")\n";
            ++failures;
        }
    }
    CertCloseStore(store, 0);
    return failures == 0 ? 0 : 1;
}
