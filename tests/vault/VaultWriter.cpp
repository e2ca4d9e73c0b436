// A separate process that changes the vault, for the tests of simultaneous and interrupted writers.
//   vault_writer add   P12 P12PASSWORD ENTRYPASSWORD   adds the PKCS#12's key and certificate once
//   vault_writer churn P12 P12PASSWORD                 adds and removes it again and again until killed
//   vault_writer join  CERT.pem ENTRYPASSWORD          joins an issued certificate to its pending key pair
#include "signer/ArchiveRepository.h"
#include "signer/ext/OrvalisRepository.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

using namespace kestro::signer;

namespace {

std::wstring wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());   // the tests pass ASCII here
}

ArchiveRepository openP12(const std::string& path, const std::string& password)
{
    std::ifstream in(path, std::ios::binary);
    ArchiveRepository archive(in, L"");
    archive.login(wide(password));
    return archive;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "add" && argc == 5) {
            ext::OrvalisRepository vault;
            ArchiveRepository archive = openP12(argv[2], argv[3]);
            vault.addPkcs12Entry(archive, wide(argv[4]), 0);
            return 0;
        }
        if (mode == "churn" && argc == 4) {
            ArchiveRepository archive = openP12(argv[2], argv[3]);
            Certificate certificate = archive.certificate();
            for (unsigned long round = 0;; ++round) {
                ext::OrvalisRepository vault;
                vault.addPkcs12Entry(archive, L"churn", 0);
                vault.removeEntry(certificate);
                if (round == 0)
                    std::cout << "running" << std::endl;
            }
        }
        if (mode == "join" && argc == 4) {
            std::ifstream in(argv[2], std::ios::binary);
            std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Certificate certificate(pem);
            ext::OrvalisRepository vault;
            vault.unlockEntry(certificate, wide(argv[3]));
            return vault.joinIssuedCertificate(certificate, 0) ? 0 : 4;
        }
        std::cerr << "usage: vault_writer add P12 P12PASSWORD ENTRYPASSWORD | churn P12 P12PASSWORD"
                     " | join CERT.pem ENTRYPASSWORD\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
