#pragma once
// Texts of the application's own source: command-line switch, answer members, repository kinds,
// encodings and signature types, and the Base64 alphabet.
#include <string>

namespace OrvalisLibrary {

namespace app {

inline const std::string textualSwitch = "-textual";
inline const std::string emptyText = "";
inline const std::string actionMember = "action";
inline const std::string errorMember = "error";
inline const std::string resultMember = "result";
inline const std::string listCertificatesAction = "listCertificates";
inline const std::string hasPrivateKeyAction = "hasPrivateKey";
inline const std::string hardwareKind = "HARDWARE";
inline const std::string softwareKind = "SOFTWARE";
inline const std::string encodingBase64 = "base64";
inline const std::string encodingText = "text";
inline const std::string repositoryCapi = "CAPI";
inline const std::string repositoryPkcs11 = "PKCS11";
inline const std::string repositoryVault = "REPO";
inline const std::string signTypeCms = "CMS";
inline const std::string signTypeRsa = "RSA";

} // namespace app

// The standard Base64 alphabet (RFC 4648); a character's value is its index.
inline const std::string base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace OrvalisLibrary
