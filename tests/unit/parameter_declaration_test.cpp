// The one declaration of the parameters and what is made from it: the
// declaration holds together (symbols, slots, keys, ranges), the plug-in's
// table answers a host as it says, the engine starts where it says, and the
// README's table is the one it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/parameter_table.h"
#include "engine/engine_state.h"
#include "params/parameters.h"
#include "plugin/vst_trigger_plugin.h"
#include "tests/unit/recording_host.h"

namespace {

using params::Kind;
using params::Law;
using params::Text;

// Accepts "ab_1" and refuses "_a", "1a" and the empty string, as the first character must be a
// letter.
bool isLowerCaseIdentifier(const std::string& text) {
    // The cast is needed because the character functions are undefined for negative values, which
    // a plain char can have.
    if (text.empty() || !(std::islower(static_cast<unsigned char>(text[0])))) return false;
    for (char c : text)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

TEST(ParameterDeclaration, SymbolsSlotsKeysAndRangesHoldTogether) {
    // Uniqueness is tested through insert, whose second result is false when the value is already
    // in the set.
    std::set<std::string> symbols, keys, names;
    std::set<int> slots, lines;
    for (int index = 0; index < params::kParameterCount; ++index) {
        const params::Parameter& p = params::parameter(index);
        // Adds the symbol to each failure message in this round, since most of the expectations
        // below do not name the parameter.
        SCOPED_TRACE(p.symbol);
        // The other tests use p.index to address the plug-in and the table, so an entry's position
        // and its index have to agree.
        EXPECT_EQ(p.index, index) << "declared out of order";
        EXPECT_TRUE(isLowerCaseIdentifier(p.symbol)) << "not a lower-case C identifier";
        EXPECT_TRUE(symbols.insert(p.symbol).second) << "symbol used twice";
        // Two parameters share the host name "Internal"; every other name is its own.
        if (p.name && std::strcmp(p.name, "Internal") != 0) {
            EXPECT_TRUE(names.insert(p.name).second);
        }

        EXPECT_EQ(params::isStored(p), p.kind == Kind::Setting || p.kind == Kind::Learned);
        EXPECT_EQ(params::isStored(p), p.defaultsKey != nullptr) << "stored values are saved, and only they";
        // Lines are numbered from 1, so a line of 0 or below marks a parameter that has no place
        // in the defaults file.
        EXPECT_EQ(p.defaultsKey != nullptr, p.defaultsLine > 0);
        if (params::isStored(p)) {
            EXPECT_TRUE(slots.insert(p.slot).second) << "slot used twice";
            EXPECT_TRUE(lines.insert(p.defaultsLine).second) << "defaults line used twice";
            EXPECT_TRUE(keys.insert(p.defaultsKey).second) << "defaults key used twice";
        }
        EXPECT_EQ(p.law != Law::None, params::isSetting(p)) << "a setting has a mapping, nothing else has";
        // Whatever has no mapping has no text form either and starts at 0; the range checks
        // further down would mean nothing for it.
        if (p.law == Law::None) {
            EXPECT_EQ(p.text, Text::None);
            EXPECT_EQ(p.start, 0.0f);
            continue;
        }
        EXPECT_GE(p.start, 0.0f);
        EXPECT_LE(p.start, 1.0f);
        // The plain range is where 0 and 1 land, either way round.
        const double atZero = params::plainFromNormalised(p, 0.0f), atOne = params::plainFromNormalised(p, 1.0f);
        // A mapping may fall, with 0 landing on the high end, hence the smaller and the larger of
        // the two. The comparison is exact, so the declared limits must be the very values the
        // mapping computes.
        EXPECT_EQ(std::fmin(atZero, atOne), p.plainLow);
        EXPECT_EQ(std::fmax(atZero, atOne), p.plainHigh);
        EXPECT_EQ(params::normalisedFromPlain(p, atZero), 0.0f);
        EXPECT_EQ(params::normalisedFromPlain(p, atOne), 1.0f);
        // On/off and note-name texts have no numeric range to show, so there is nothing to compare
        // for them.
        if (p.text == Text::Number || p.text == Text::Integer) {
            const double shownZero = params::shownFromPlain(p, atZero), shownOne = params::shownFromPlain(p, atOne);
            EXPECT_EQ(std::fmin(shownZero, shownOne), p.shownLow);
            EXPECT_EQ(std::fmax(shownZero, shownOne), p.shownHigh);
            EXPECT_EQ(params::normalisedFromShown(p, shownOne), 1.0f);
        }
    }
    // The slots are distinct, so if their number is n and the largest is n - 1, there is no gap as
    // long as none is negative. Example: slots 0, 1 and 3 are three, but the largest is not 2.
    EXPECT_EQ(slots.size(), static_cast<std::size_t>(params::kProgramSlotCount));
    EXPECT_EQ(*slots.rbegin(), params::kProgramSlotCount - 1);
    // The same argument for the defaults lines, which run from 1: since each is above 0, they must
    // be exactly 1 to the line count.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(params::kDefaultsLineCount));
    EXPECT_EQ(*lines.rbegin(), params::kDefaultsLineCount);

    // What the engine learns is what the declaration calls learned.
    std::set<int> learned;
    // Compared in both directions: a learned parameter missing from the engine's list fails, and
    // so does an entry in that list which is declared as something else.
    for (int index : kLearnedParameter) learned.insert(index);
    for (const params::Parameter& p : params::kParameters)
        EXPECT_EQ(learned.count(p.index) == 1, p.kind == Kind::Learned) << p.symbol;
    // Tested in one direction: what the engine drives as an indicator must be declared as an
    // indicator or a request.
    for (int index : kIndicatorParameter) {
        const Kind kind = params::parameter(index).kind;
        EXPECT_TRUE(kind == Kind::Indicator || kind == Kind::Request) << params::parameter(index).symbol;
    }
}

TEST(ParameterDeclaration, TheTableAnswersTheHostAsDeclared) {
    TemporaryFolder temp;
    VstTriggerPlugin plugin{RecordingHost::callback, temp.path().string()};
    for (int index = 0; index < params::kParameterCount; ++index) {
        const params::Parameter& p = params::parameter(index);
        SCOPED_TRACE(p.symbol);
        // The filling shows whether the plug-in wrote anything. For a parameter declared without a
        // name, the caller's buffer must stay as it was.
        char name[64] = "untouched";
        plugin.getParameterName(index, name);
        EXPECT_STREQ(name, p.name ? p.name : "untouched");
        char label[64] = "untouched";
        plugin.getParameterLabel(index, label);
        EXPECT_STREQ(label, p.label ? p.label : "untouched");
        // Every program starts from the declared values.
        if (!params::isStored(p)) continue;
        // The program is looked into directly, slot by slot, so this also checks that p.slot is
        // the place where the value is kept.
        for (int program = 0; program < VstTriggerPlugin::kNumPrograms; ++program)
            EXPECT_EQ(plugin.record(program).slots[static_cast<std::size_t>(p.slot)], p.start) << program;
    }
    // The text a host shows, read as the declaration's shown value, gives the
    // normalised value back (to the text's precision).
    plugin.setParameter(kAutoInput, 0.0f);
    for (const params::Parameter& p : params::kParameters) {
        if (!params::isSetting(p) || p.text == Text::None) continue;
        SCOPED_TRACE(p.symbol);
        // Both ends and two values between them, so that rounding in stepped parameters and in the
        // shown text comes into play.
        for (float v : {0.0f, 0.3f, 0.75f, 1.0f}) {
            plugin.setParameter(p.index, v);
            char text[64] = {};
            plugin.getParameterDisplay(p.index, text);
            // A parameter may hold something other than what was set, for instance after rounding
            // to a step, so the text is compared with the value the plug-in reports.
            const float back = plugin.getParameter(p.index);
            switch (p.text) {
                case Text::OnOff:
                    EXPECT_STREQ(text, back > 0.5f ? "On" : "Off");
                    break;
                case Text::NoteName:
                    EXPECT_STREQ(text, noteName(static_cast<std::int32_t>(params::plainFromNormalised(p, v))));
                    break;
                default:
                    // strtod stops at the first character that is not part of the number. The
                    // tolerance allows for the decimals that the text cuts off.
                    EXPECT_NEAR(params::normalisedFromShown(p, std::strtod(text, nullptr)), back, 1e-5)
                        << v << " shown as " << text;
            }
        }
    }
}

TEST(ParameterDeclaration, TheEngineStartsAtTheDeclaredValues) {
    // Default-constructed, so it holds the engine's own initial values. They are written down
    // apart from the declaration, and this test keeps the two in step: changing a start value in
    // one place alone makes it fail.
    const engine::Settings start;
    for (const params::Parameter& p : params::kParameters) {
        const PlainMapping* mapping = kParameterTable[static_cast<std::size_t>(p.index)].plain;
        if (!mapping) continue;
        // The engine holds plain values, so load takes the plain value out of the settings and it
        // is converted back to 0..1 before being compared. The comparison is exact.
        EXPECT_EQ(normalisedFromPlain(p.index, mapping->load(start)), p.start) << p.symbol;
    }
}

// ---- the README's table ---------------------------------------------------------

const char* kindText(Kind kind) {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // kind that was added without a text here.
    switch (kind) {
        case Kind::Setting:
            return "setting";
        case Kind::Learned:
            return "learned";
        case Kind::Indicator:
            return "indicator";
        case Kind::Request:
            return "request";
        case Kind::Latch:
            return "latch";
        case Kind::Debug:
            return "debug switch";
        case Kind::Inert:
            return "inert";
    }
    return "";
}

std::string number(double value) {
    char text[32];
    // At most eight significant digits and no trailing zeros: 0.5 gives "0.5" and 48000 gives
    // "48000". The longest result fits easily into 32 characters. Changing the format changes the
    // table the README must contain.
    std::snprintf(text, sizeof text, "%.8g", value);
    return text;
}

// A dash stands for no text at all, while an empty text appears as two quotes, so the table tells
// the two apart.
std::string quoted(const char* text) { return text ? std::string("\"") + text + "\"" : "—"; }

std::string readmeTable() {
    std::string out =
        "| index | symbol | host name | label | kind | engine value | display | start | slot | defaults key |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const params::Parameter& p : params::kParameters) {
        // The dashes remain for parameters without a mapping or without a text form.
        std::string plain = "—", shown = "—";
        switch (p.law) {
            case Law::None:
                break;
            case Law::Switch:
                plain = "off, on";
                break;
            case Law::Affine:
                plain = number(p.plainLow) + " to " + number(p.plainHigh);
                break;
            case Law::Stepped:
                // The word "whole" tells the reader that the engine value moves in whole steps,
                // which the two limits alone would not show.
                plain = number(p.plainLow) + " to " + number(p.plainHigh) + ", whole";
                break;
        }
        switch (p.text) {
            case Text::None:
                break;
            case Text::Number:
                shown = number(p.shownLow) + " to " + number(p.shownHigh);
                break;
            case Text::Integer:
                shown = number(p.shownLow) + " to " + number(p.shownHigh) + ", whole";
                break;
            case Text::OnOff:
                shown = "On / Off";
                break;
            case Text::NoteName:
                shown = "pitch name";
                break;
        }
        // The start value is a dash where there is no mapping, although the declaration holds 0
        // there, and the slot is a dash for parameters that are not stored.
        out += "| " + std::to_string(p.index) + " | `" + p.symbol + "` | " + quoted(p.name) + " | " + quoted(p.label) +
               " | " + kindText(p.kind) + " | " + plain + " | " + shown + " | " +
               (p.law == Law::None ? "—" : number(p.start)) + " | " +
               (params::isStored(p) ? std::to_string(p.slot) : "—") + " | " +
               (p.defaultsKey ? std::string("`") + p.defaultsKey + "`" : "—") + " |\n";
    }
    return out;
}

TEST(ParameterDeclaration, TheReadmeTableIsTheDeclarations) {
    // Binary mode keeps the line ends as they are in the file, as the comparison below is made
    // byte by byte.
    std::ifstream in(BRANNOWICK_SOURCE_DIR "/README.md", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    // Both markers must stand in the README exactly as here, newline included. The text between
    // them then starts with the heading row and ends with the newline of the last row, just as
    // readmeTable returns it.
    const std::string begin = "<!-- parameter table: made from params/parameters.h -->\n";
    const std::string end = "<!-- end of parameter table -->\n";
    const std::size_t from = readme.find(begin);
    const std::size_t to = readme.find(end);
    ASSERT_NE(from, std::string::npos) << "the README has no parameter table";
    ASSERT_NE(to, std::string::npos);
    // On a mismatch the message prints the whole expected table, which can be copied between the
    // two markers.
    EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), readmeTable())
        << "the README's table, as the declaration gives it:\n"
        << readmeTable();
}

}  // namespace
