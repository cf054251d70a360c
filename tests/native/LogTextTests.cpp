#include <gtest/gtest.h>

#include <string>

#include "CaseName.h"
#include "LogText.h"

using namespace glyphwick;

namespace {

struct DropCase {
    const char* name;
    std::wstring text;
    std::size_t lines;
    std::wstring left;
};

void PrintTo(const DropCase& c, std::ostream* os)
{
    *os << c.name;
}

class DropOldestLines : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropOldestLines, LeavesOnlyWholeLines)
{
    const DropCase& c = GetParam();
    EXPECT_EQ(c.text.substr(AfterFirstLines(c.text, c.lines)), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropOldestLines,
    ::testing::Values(DropCase{"NothingToDrop", L"a\r\nb\r\n", 0, L"a\r\nb\r\n"},
                      DropCase{"OneLine", L"ERROR_BROKEN_PIPE\r\nb\r\n", 1, L"b\r\n"},
                      DropCase{"SeveralLines", L"a\r\nbb\r\nccc\r\nd\r\n", 3, L"d\r\n"},
                      DropCase{"LoneLineFeedIsPartOfTheLine", L"a\nb\r\nc\r\n", 1, L"c\r\n"},
                      DropCase{"FewerLinesThanAsked", L"a\r\nb", 5, L""},
                      DropCase{"EmptyText", L"", 2, L""}),
    glyphwick::test::CaseName());

}  // namespace
