#include "editor/custom_text_edit.h"

#include <string>

long readLeadingInteger(std::string_view text) {
    constexpr long kLimit = 1000000000L;
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long number = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        if (number < kLimit) number = number * 10 + (text[at] - '0');
    return negative ? -number : number;
}

CustomTextEdit::CustomTextEdit(const VSTGUI::CTextEdit& field) : VSTGUI::CTextEdit(field) {}

bool CustomTextEdit::onWheel(const VSTGUI::CPoint&, const float& distance, const VSTGUI::CButtonState&) {
    // A turn of less than a notch says nothing about the direction.
    if (distance == 0.0f) return true;
    long note = readLeadingInteger(getText()) + (distance > 0.0f ? 1 : -1);
    if (note < kLowestNote) note = kLowestNote;
    if (note > kHighestNote) note = kHighestNote;
    // One notch is a whole gesture for the host, as on the knobs and sliders.
    beginEdit();
    setText(std::to_string(note));
    valueChanged();
    endEdit();
    return true;
}
