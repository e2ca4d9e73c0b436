#pragma once
// Shared fixture of the store and key-container stand-in tests: a private HOME, a clean stand-in,
// and a check that every handle was released.
#include "platform/StandInHooks.h"
#include "platform/WinCrypt.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <string>
#include <vector>

namespace standin_test {

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class StandInTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        kplatform::standin::reset();
        before_ = kplatform::standin::liveHandles().total();
    }
    void TearDown() override
    {
        EXPECT_EQ(kplatform::standin::liveHandles().total(), before_) << "handles left open";
        kplatform::standin::reset();
    }

    // Writes `content` into the test folder and answers the path.
    std::string file(const std::string& name, const std::string& content)
    {
        const std::string path = env.path(name);
        orvalis_test::writeFile(path, content);
        return path;
    }

    long before_ = 0;
};

inline HCERTSTORE openStore(const wchar_t* name)
{
    HCERTSTORE s = CertOpenSystemStoreW(0, name);
    EXPECT_NE(s, nullptr) << GetLastError();
    return s;
}

inline Bytes derOf(PCCERT_CONTEXT c) { return Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded); }

// Every certificate of a store handle, in enumeration order.
inline std::vector<Bytes> enumerate(HCERTSTORE store)
{
    std::vector<Bytes> out;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr)
        out.push_back(derOf(c));
    return out;
}

} // namespace standin_test
