#pragma once
// Helpers of the vault-action tests: the vault file as the host leaves it (decrypted, its entries byte
// for byte), vault entries made in this process, PKCS#12 files made by openssl, dialog replies.
#include "signer/Certificate.h"
#include "tests/signing/SigningSupport.h"

#include <map>
#include <string>
#include <vector>

namespace vault_actions_test {

// A "getPin" reply of the dialog library with the typed password; the cancel reply; a dialog error.
std::string pinReply(const std::string& pin);
extern const char* const kCancelReply;
std::string dialogErrorReply(const std::string& id, const std::string& message);

using orvalis_test::errorAnswer;

class VaultActionsTest : public signing_test::SigningTest {
protected:
    // The vault file's bytes, "" when there is none.
    std::string vaultFileBytes();
    // The vault's key store decrypted by openssl (with the cipher's zero padding), written to a file.
    std::string decryptedVaultFile();
    // Each private-key entry of the vault's key store as its serialised bytes, by alias.
    std::map<std::string, std::string> vaultEntries();
    // keytool -list -v of the decrypted vault.
    std::string keytoolList();

    // Adds a vault entry for the certificate (its key, and its issuers as chain candidates) in this
    // process, as an earlier request would have.
    void addVaultEntry(const orvalis_test::TestCert& certificate, const std::wstring& password,
                       bool requireCompleteChain = true);
    // Whether the vault entry of the certificate opens with the password.
    bool entryOpensWith(const orvalis_test::TestCert& certificate, const std::wstring& password);

    // A PKCS#12 made by openssl pkcs12 -export from the certificate's PEM and key (and its issuers).
    std::string opensslPkcs12(const orvalis_test::TestCert& certificate, const std::string& password,
                              bool withIssuers);

    // The names of the dialog-library calls of the last runs, in order.
    std::vector<std::string> dialogCallNames();
    // The "commandParams" of each "getPin" request of the last runs.
    std::vector<Json::Value> getPinParams();
    // Starts a new dialog record.
    void clearDialogRecord();

    // Signs a text with the vault entry chosen by fingerprint and the password; whether openssl verifies it.
    bool signsWithVaultEntry(const orvalis_test::TestCert& certificate, const std::string& password);
};

Json::Value criteriaRequest(const std::string& action, const Json::Value& criteria);

} // namespace vault_actions_test
