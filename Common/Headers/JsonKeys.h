#pragma once
// Members of requests and answers, and the few member values the commands compare against.
// Spellings ("keyLenght", "applayDigest", "outPutPath", "passWord") are part of the protocol.
#include <string>

namespace OrvalisLibrary {

namespace keys {

inline const std::string action = "action";
inline const std::string id = "id";
inline const std::string value = "value";
inline const std::string timeout = "timeout";
inline const std::string fingerprint = "fingerprint";
inline const std::string content = "content";
inline const std::string driverLetter = "driverLetter";
inline const std::string serialNumber = "serialNumber";
inline const std::string csps = "csps";
inline const std::string alias = "alias";
inline const std::string provider = "provider";
inline const std::string issuingType = "issuingType";
inline const std::string keyLenght = "keyLenght";
inline const std::string certificatePem = "certificatePem";
inline const std::string level = "level";
inline const std::string keyLength = "keyLength";
inline const std::string encoding = "encoding";
inline const std::string repository = "repository";
inline const std::string pkcs11List = "pkcs11List";
inline const std::string description = "description";
inline const std::string path = "path";
inline const std::string os = "os";
inline const std::string criteria = "criteria";
inline const std::string type = "type";
inline const std::string hash = "hash";
inline const std::string attached = "attached";
inline const std::string detached = "detached";
inline const std::string sha1 = "SHA1";
inline const std::string sha256 = "SHA256";
inline const std::string sha1Dashed = "SHA-1";
inline const std::string sha256Dashed = "SHA-256";
inline const std::string signType = "signType";
inline const std::string multiple = "multiple";
inline const std::string applayDigest = "applayDigest";
inline const std::string files = "files";
inline const std::string sha512 = "SHA512";
inline const std::string sha512Dashed = "SHA-512";
inline const std::string requireCompleteChain = "requireCompleteChain";
inline const std::string masterContent = "masterContent";
inline const std::string masterType = "masterType";
inline const std::string masterApplayDigest = "masterApplayDigest";
inline const std::string pressButton = "pressButton";
inline const std::string idCancel = "IDCANCEL";
inline const std::string pin = "pin";
inline const std::string validatePassword = "validatePassword";
inline const std::string messageValidate = "messageValidate";
inline const std::string outPutPath = "outPutPath";
inline const std::string sourceFile = "sourceFile";
inline const std::string vaultCertificateBase64 = "vaultCertificateBase64";
inline const std::string cipherAlgorithm = "cipherAlgorithm";
inline const std::string passWord = "passWord";
inline const std::string pfxFile = "pfxFile";
inline const std::string subject = "subject";
inline const std::string san = "san";
inline const std::string certificateExtension = "certificateExtension";
inline const std::string field = "field";
inline const std::string entryType = "type";        // type of a subject or SAN entry
inline const std::string entryContent = "content";  // content of a subject or SAN entry
inline const std::string oidContent = "OIDContent";
inline const std::string directoryNameList = "directoryNameList";
inline const std::string urlDownloadp7s = "urlDownloadp7s";

} // namespace keys

} // namespace OrvalisLibrary
