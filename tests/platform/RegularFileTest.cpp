// Whole readings of a regular file: exactly the size found when it was opened, nothing more, nothing less.
#include "platform/RegularFile.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class RegularFileTest : public orvalis_test::TempEnvTest {};

TEST_F(RegularFileTest, AWholeReadingIsExactlyTheSizeFoundAtOpening)
{
    const std::string path = env.path("file.bin");
    const struct {
        const char* what;
        std::size_t limit;
        std::function<void()> afterOpening;  // done between opening and reading
        bool whole;
    } cases[] = {
        {"unchanged", 64, [] {}, true},
        {"at the limit", 10, [] {}, true},
        {"over the limit", 9, [] {}, false},
        {"grew by one byte", 64, [&] { orvalis_test::writeFile(path, "0123456789x"); }, false},
        {"grew a lot", 64, [&] { orvalis_test::writeFile(path, std::string(40, 'g')); }, false},
        {"shrank", 64, [&] { ASSERT_EQ(::truncate(path.c_str(), 4), 0); }, false},
        {"emptied", 64, [&] { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }, false},
    };
    for (const auto& c : cases) {
        orvalis_test::writeFile(path, "0123456789");
        kplatform::RegularFile file(path);
        ASSERT_TRUE(file.isOpen()) << c.what;
        c.afterOpening();
        std::vector<unsigned char> bytes{'o', 'l', 'd'};
        EXPECT_EQ(file.readAll(c.limit, bytes), c.whole) << c.what;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.whole ? "0123456789" : "") << c.what;
    }
}

} // namespace
