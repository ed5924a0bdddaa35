#pragma once

#include "InstructionSet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace korvi::test
{
// A suite that runs once for each instruction path this CPU offers: the stages a test prepares take that path.
// Instantiate it with KORVI_ON_EVERY_PATH (Suite).
class OnEveryPath : public ::testing::TestWithParam<InstructionSet::Path>
{
protected:
    void SetUp() override { ASSERT_TRUE (InstructionSet::use (GetParam())); }
    void TearDown() override { InstructionSet::use (pathBefore); }

private:
    const InstructionSet::Path pathBefore = InstructionSet::active();
};

inline std::string pathKey (const ::testing::TestParamInfo<InstructionSet::Path>& info)
{
    return InstructionSet::key (info.param);
}
} // namespace korvi::test

#define KORVI_ON_EVERY_PATH(Suite) \
    INSTANTIATE_TEST_SUITE_P (Paths, Suite, ::testing::ValuesIn (InstructionSet::supportedPaths()), korvi::test::pathKey)

// Test names and failures show a path by its key.
inline void PrintTo (InstructionSet::Path path, std::ostream* os)
{
    *os << InstructionSet::key (path);
}
