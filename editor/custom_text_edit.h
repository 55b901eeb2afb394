// The note field: the kit's one-line text field whose mouse wheel steps the
// note number it holds by one.
#pragma once

#include <string_view>

#include "params/parameters.h"
#include "vstgui/vstgui.h"

/// The leading integer of text: white space skipped, an optional sign, then
/// digits up to the first non-digit; 0 when no digit follows. Saturates far
/// beyond any note number.
long readLeadingInteger(std::string_view text);

class CustomTextEdit : public VSTGUI::CTextEdit {
public:
    /// The panel takes notes from 1 (0 is a note a host may set, not type)
    /// to the top of the declared range.
    static constexpr long kLowestNote = 1;
    static constexpr long kHighestNote = static_cast<long>(params::parameter(params::kHitNote).shownHigh);
    static_assert(params::parameter(params::kHitNote).shownHigh == params::parameter(params::kSsNote).shownHigh);

    /// A copy of field: rectangle, listener, tag, text, font, colours, alignment, style.
    explicit CustomTextEdit(const VSTGUI::CTextEdit& field);

    /// [user-interface thread] One notch up or down steps the note by one within
    /// 1..127 and tells the listener; always handled.
    bool onWheel(const VSTGUI::CPoint& where, const float& distance, const VSTGUI::CButtonState& buttons) override;
};
