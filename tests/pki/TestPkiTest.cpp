#include "tests/support/TestPki.h"
#include "tests/support/TestEnv.h"

using namespace orvalis_test;

TEST(TestPki, Builds)
{
    const StandardPki& pki = standardPki();
    EXPECT_EQ(pki.person.serialHex(), "05");
}
