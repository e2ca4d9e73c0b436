// bench-seed-key CERT.der KEY.pk8 CONTAINER: puts a certificate into the current user's personal store,
// linked to its private key (DER PKCS#8) in a CryptoAPI key container of that name (the folders follow
// HOME and the XDG variables).
#include "platform/StandInHooks.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> readAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: bench-seed-key CERT.der KEY.pk8 CONTAINER\n";
        return 2;
    }
    namespace si = kplatform::standin;
    si::SeedKey key;
    key.kind = si::KeyKind::CryptoApi;
    key.container = argv[3];
    key.pkcs8 = readAll(argv[2]);
    const std::vector<unsigned char> der = readAll(argv[1]);
    if (der.empty() || key.pkcs8.empty()) {
        std::cerr << "empty certificate or key file\n";
        return 1;
    }
    si::seedStore("MY", der, std::string(), key);
    return 0;
}
