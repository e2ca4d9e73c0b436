// make-test-pki FOLDER: writes the standard test PKI (certificates, keys, PKCS#12, MSBLOB) into FOLDER.
#include "tests/support/TestPki.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << "usage: make-test-pki FOLDER\n"
                     "Writes NAME.pem, NAME.der, NAME.key.pem, NAME.chain.pem, NAME.p12, NAME-legacy.p12 and\n"
                     "NAME.msblob for every certificate of the standard set, plus trusted-roots.pem, ca-chain.pem\n"
                     "and index.txt. PKCS#12 password: "
                  << orvalis_test::kStandardPassword << "\n";
        return 2;
    }
    try {
        orvalis_test::writeStandardPki(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "make-test-pki: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
