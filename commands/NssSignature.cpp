#include "commands/NssSignature.h"

#include <cms.h>
#include <nss.h>
#include <prinit.h>
#include <secoid.h>

#include <memory>

namespace OrvalisLibrary {

namespace {

struct MessageDeleter {
    void operator()(NSSCMSMessage* message) const { NSS_CMSMessage_Destroy(message); }
};

} // namespace

void startNss()
{
    PR_Init(PR_SYSTEM_THREAD, PR_PRIORITY_NORMAL, 1);
    NSS_NoDB_Init(".");
    SECOID_Init();
}

bool nssDecodesSignedData(const std::vector<unsigned char>& der)
{
    if (der.empty() || der.size() > 0xFFFFFFFFu)
        return false;
    SECItem item{siBuffer, const_cast<unsigned char*>(der.data()), unsigned(der.size())};
    std::unique_ptr<NSSCMSMessage, MessageDeleter> message(
        NSS_CMSMessage_CreateFromDER(&item, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!message)
        return false;
    NSSCMSContentInfo* top = NSS_CMSMessage_ContentLevel(message.get(), 0);
    if (!top || NSS_CMSContentInfo_GetContentTypeTag(top) != SEC_OID_PKCS7_SIGNED_DATA)
        return false;
    auto* signedData = static_cast<NSSCMSSignedData*>(NSS_CMSContentInfo_GetContent(top));
    NSSCMSContentInfo* inner = signedData ? NSS_CMSSignedData_GetContentInfo(signedData) : nullptr;
    return inner && NSS_CMSContentInfo_SetContent_Data(message.get(), inner, nullptr, PR_FALSE) == SECSuccess;
}

} // namespace OrvalisLibrary
