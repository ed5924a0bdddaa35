// The installed man page against the program's own usage text: every option that korvi-render --help lists is
// described in korvi-render(1), so that the two do not drift apart.
#include "RenderOptions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace
{
// The man page as a reader sees it: troff's escaped minus signs as plain ones.
std::string manPageText()
{
    std::ifstream file (KORVI_RENDER_MAN_PAGE);
    std::stringstream text;
    text << file.rdbuf();
    return std::regex_replace (text.str(), std::regex (R"(\\-)"), "-");
}
} // namespace

TEST (ManPage, DescribesEveryOptionOfTheUsage)
{
    const auto page = manPageText();
    ASSERT_FALSE (page.empty()) << "cannot read " << KORVI_RENDER_MAN_PAGE;
    std::istringstream usage (usageText());
    int options = 0;
    for (std::string line; std::getline (usage, line);)
    {
        std::smatch option;
        if (! std::regex_search (line, option, std::regex (R"(^  (-[-a-z]+))")))
            continue;
        ++options;
        EXPECT_TRUE (std::regex_search (page, std::regex ("\\.(B|BI|BR) " + option.str (1) + "\\b")))
            << option.str (1) << " is not described";
    }
    EXPECT_GE (options, 10);
}
