#include "host/KestroApplication.h"
#include "host/ProgramFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

namespace {

TEST(ApplicationTest, ProgramPathBeforeInitIsTheRunningProgram)
{
    char buffer[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", buffer, sizeof buffer - 1), 0);
    OrvalisLibrary::KestroApplication* app = OrvalisLibrary::KestroApplication::getInstance();
    EXPECT_EQ(app->getProgramPath(), std::string(buffer));
    EXPECT_EQ(app->getDefaultText(), "");
}

} // namespace
