// Names parameterised test cases after their `name` field, keeping only the
// letters and digits GoogleTest allows.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace glyphwick::test {

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        std::string name;
        for (const char c : std::string(info.param.name)) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                name += c;
            }
        }
        return name;
    }
};

}  // namespace glyphwick::test
