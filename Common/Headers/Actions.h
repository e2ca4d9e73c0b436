#pragma once
// The 26 action names of the request protocol, spelt as the browser extension sends them.
#include <string>
#include <vector>

namespace OrvalisLibrary {

namespace actions {

inline const std::string listCertificates = "listCertificates";
inline const std::string hasPrivateKey = "hasPrivateKey";
inline const std::string sign = "sign";
inline const std::string signDetached = "signDetached";
inline const std::string dna = "dna";
inline const std::string getVersion = "getVersion";
inline const std::string listCsp = "listCsp";
inline const std::string installCertificate = "installCertificate";
inline const std::string check = "check";
inline const std::string setloglevel = "setloglevel";
inline const std::string createCsr = "createCsr";
inline const std::string getFilePath = "getFilePath";
inline const std::string listPKCS11 = "listPKCS11";
inline const std::string repoExportCertificate = "repoExportCertificate";
inline const std::string repoChangePassword = "repoChangePassword";
inline const std::string repoRemoveCertificate = "repoRemoveCertificate";
inline const std::string repoGenarateCsr = "repoGenarateCsr";
inline const std::string repoInstallCertificate = "repoInstallCertificate";
inline const std::string getCertificate = "getCertificate";
inline const std::string importCertificate = "importCertificate";
inline const std::string digestFiles = "digestFiles";
inline const std::string signFiles = "signFiles";
inline const std::string createCsrWithVaultCertificate = "createCsrWithVaultCertificate";
inline const std::string createCsrWithSubjectAndSan = "createCsrWithSubjectAndSan";
inline const std::string createCsrWithVaultCertificateAndSubjectAndSan =
    "createCsrWithVaultCertificateAndSubjectAndSan";
inline const std::string getDownload = "getDownload";

// Every action, in the order above.
inline const std::vector<std::string> all = {
    listCertificates, hasPrivateKey, sign, signDetached, dna, getVersion, listCsp, installCertificate,
    check, setloglevel, createCsr, getFilePath, listPKCS11, repoExportCertificate, repoChangePassword,
    repoRemoveCertificate, repoGenarateCsr, repoInstallCertificate, getCertificate, importCertificate,
    digestFiles, signFiles, createCsrWithVaultCertificate, createCsrWithSubjectAndSan,
    createCsrWithVaultCertificateAndSubjectAndSan, getDownload};

} // namespace actions

} // namespace OrvalisLibrary
