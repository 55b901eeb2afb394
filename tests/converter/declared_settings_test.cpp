// The converter's settings follow the parameters' declarations: --set-shown
// takes each declared shown range and text rule, and the help lists them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "converter/settings.h"
#include "params/parameters.h"
#include "tests/converter/converter_support.h"

namespace {

using params::Text;

std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

/// The name a user gives: the host name, or the index where the name is shared.
std::string key(const params::Parameter& p) {
    return p.name && std::string(p.name) != "Internal" ? p.name : std::to_string(p.index);
}

TEST(ConverterDeclaredSettings, SetShownTakesEachDeclaredRangeAndRule) {
    for (const params::Parameter& p : params::kParameters) {
        SCOPED_TRACE(p.symbol);
        std::string error;
        if (!params::isSetting(p)) {
            EXPECT_FALSE(converter::parseSetting(std::to_string(p.index) + "=0", false, error));
            continue;
        }
        switch (p.text) {
            case Text::Number:
            case Text::Integer:
                for (double value : {p.shownLow, p.shownHigh}) {
                    const auto setting = converter::parseSetting(key(p) + "=" + shown(value), true, error);
                    ASSERT_TRUE(setting) << error;
                    EXPECT_EQ(setting->index, p.index);
                    EXPECT_EQ(setting->value, params::normalisedFromShown(p, value));
                }
                EXPECT_FALSE(converter::parseSetting(key(p) + "=" + shown(p.shownLow - 0.01), true, error));
                EXPECT_FALSE(converter::parseSetting(key(p) + "=" + shown(p.shownHigh + 0.01), true, error));
                EXPECT_EQ(converter::parseSetting(key(p) + "=" + shown(p.shownLow + 0.5), true, error).has_value(),
                          p.text == Text::Number)
                    << "only whole numbers for an integer display";
                break;
            case Text::OnOff:
                EXPECT_EQ(converter::parseSetting(key(p) + "=on", true, error)->value, 1.0f);
                EXPECT_EQ(converter::parseSetting(key(p) + "=Off", true, error)->value, 0.0f);
                break;
            case Text::NoteName:
            case Text::None:
                EXPECT_FALSE(converter::parseSetting(key(p) + "=1", true, error)) << "takes only --set";
                break;
        }
    }
}

TEST(ConverterDeclaredSettings, HelpListsEveryDeclaredShownRange) {
    const convertertest::RunResult run = convertertest::runConverter({"--help"});
    ASSERT_EQ(run.status, 0);
    // The help wraps lines: compare with single spaces.
    std::string help;
    for (char c : run.out) {
        const char d = c == '\n' ? ' ' : c;
        if (!(d == ' ' && !help.empty() && help.back() == ' ')) help += d;
    }
    auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return std::string(text);
    };
    for (const params::Parameter& p : params::kParameters) {
        if (!params::isSetting(p) || !(p.text == Text::Number || p.text == Text::Integer)) continue;
        EXPECT_NE(help.find("\"" + key(p) + "\" " + number(p.shownLow) + ".." + number(p.shownHigh)), std::string::npos)
            << p.symbol << " in\n"
            << run.out;
    }
}

}  // namespace
