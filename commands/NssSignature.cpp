#include "commands/NssSignature.h"

#include <cms.h>
#include <nss.h>
#include <prinit.h>
#include <secoid.h>

#include "platform/SharedObject.h"

#include <memory>

namespace OrvalisLibrary {

namespace {

// NSS bound when signFiles first needs it (dlopen of its S/MIME library, which brings the rest), so that
// no other request loads its six libraries. Never closed. A failure is logged once; every decode then fails.
struct Nss {
    bool loaded = false;
    decltype(&::PR_Init) init = nullptr;
    decltype(&::NSS_NoDB_Init) noDbInit = nullptr;
    decltype(&::SECOID_Init) oidInit = nullptr;
    decltype(&::NSS_CMSMessage_CreateFromDER) createFromDer = nullptr;
    decltype(&::NSS_CMSMessage_Destroy) destroy = nullptr;
    decltype(&::NSS_CMSMessage_ContentLevel) contentLevel = nullptr;
    decltype(&::NSS_CMSContentInfo_GetContentTypeTag) contentTypeTag = nullptr;
    decltype(&::NSS_CMSContentInfo_GetContent) content = nullptr;
    decltype(&::NSS_CMSSignedData_GetContentInfo) signedContentInfo = nullptr;
    decltype(&::NSS_CMSContentInfo_SetContent_Data) setContentData = nullptr;
};

Nss loadNss()
{
    const char* const what = "NSS";
    kplatform::SharedObject module = kplatform::openSharedObject("libsmime3.so", what);
    if (!module)
        return Nss();
    Nss n;
    if (!kplatform::bindFunction(module.get(), "PR_Init", n.init) ||
        !kplatform::bindFunction(module.get(), "NSS_NoDB_Init", n.noDbInit) ||
        !kplatform::bindFunction(module.get(), "SECOID_Init", n.oidInit) ||
        !kplatform::bindFunction(module.get(), "NSS_CMSMessage_CreateFromDER", n.createFromDer) ||
        !kplatform::bindFunction(module.get(), "NSS_CMSMessage_Destroy", n.destroy) ||
        !kplatform::bindFunction(module.get(), "NSS_CMSMessage_ContentLevel", n.contentLevel) ||
        !kplatform::bindFunction(module.get(), "NSS_CMSContentInfo_GetContentTypeTag", n.contentTypeTag) ||
        !kplatform::bindFunction(module.get(), "NSS_CMSContentInfo_GetContent", n.content) ||
        !kplatform::bindFunction(module.get(), "NSS_CMSSignedData_GetContentInfo", n.signedContentInfo) ||
        !kplatform::bindFunction(module.get(), "NSS_CMSContentInfo_SetContent_Data", n.setContentData)) {
        kplatform::logOpenFailure(what);
        return Nss();
    }
    n.loaded = true;
    module.release();
    return n;
}

const Nss& nss()
{
    static const Nss library = loadNss();
    return library;
}

struct MessageDeleter {
    void operator()(NSSCMSMessage* message) const { nss().destroy(message); }
};

} // namespace

void startNss()
{
    const Nss& n = nss();
    if (!n.loaded)
        return;
    n.init(PR_SYSTEM_THREAD, PR_PRIORITY_NORMAL, 1);
    n.noDbInit(".");
    n.oidInit();
}

bool nssDecodesSignedData(const std::vector<unsigned char>& der)
{
    const Nss& n = nss();
    if (!n.loaded || der.empty() || der.size() > 0xFFFFFFFFu)
        return false;
    SECItem item{siBuffer, const_cast<unsigned char*>(der.data()), unsigned(der.size())};
    std::unique_ptr<NSSCMSMessage, MessageDeleter> message(
        n.createFromDer(&item, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!message)
        return false;
    NSSCMSContentInfo* top = n.contentLevel(message.get(), 0);
    if (!top || n.contentTypeTag(top) != SEC_OID_PKCS7_SIGNED_DATA)
        return false;
    auto* signedData = static_cast<NSSCMSSignedData*>(n.content(top));
    NSSCMSContentInfo* inner = signedData ? n.signedContentInfo(signedData) : nullptr;
    return inner && n.setContentData(message.get(), inner, nullptr, PR_FALSE) == SECSuccess;
}

} // namespace OrvalisLibrary
