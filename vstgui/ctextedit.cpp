#include <algorithm>
#include <cmath>
#include <cstring>

#include "vstgui/ccontrols.h"

namespace VSTGUI {

CTextEdit::CTextEdit(const CRect& size, CControlListener* listener, int32_t tag, std::string_view text,
                     CBitmap* background, int32_t style)
    : CParamDisplay(size, background, style) {
    setListener(listener);
    setTag(tag);
    setMouseEnabled(true);
    setText(text);
}

// A copy of the field as it stands, but not editing and in no parent.
CTextEdit::CTextEdit(const CTextEdit& other) : CParamDisplay(other), text(other.text) { editing = false; }

void CTextEdit::setText(std::string_view newText) {
    newText = newText.substr(0, std::min(newText.size(), kMaxLength));
    if (text == newText) return;
    text = newText;
    setDirty(true);
}

void CTextEdit::getText(char* buffer) const { std::memcpy(buffer, text.c_str(), text.size() + 1); }

CMouseEventResult CTextEdit::onMouseDown(CPoint&, const CButtonState& buttons) {
    if (!buttons.isLeftButton()) return kMouseEventNotHandled;
    if (!editingText) {
        if (frame)
            frame->setFocusView(this);
        else
            takeFocus();
    }
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

void CTextEdit::takeFocus() {
    if (editingText) return;
    editingText = true;
    editBuffer = text;
    selectionStart = 0;
    selectionEnd = editBuffer.size();
    beginEdit();
    setDirty(true);
}

void CTextEdit::looseFocus() { endEditing(true); }

void CTextEdit::endEditing(bool keep) {
    if (!editingText) return;
    editingText = false;
    setDirty(true);
    if (keep && editBuffer != text) {
        text = editBuffer;
        valueChanged();
    }
    endEdit();
}

void CTextEdit::replaceSelection(std::string_view with) {
    editBuffer.erase(selectionStart, selectionEnd - selectionStart);
    with = with.substr(0, std::min(with.size(), kMaxLength - std::min(kMaxLength, editBuffer.size())));
    editBuffer.insert(selectionStart, with);
    selectionStart += with.size();
    selectionEnd = selectionStart;
}

int32_t CTextEdit::onKeyDown(VstKeyCode& key) {
    if (!editingText) return -1;
    const bool hasSelection = selectionStart != selectionEnd;
    switch (key.virt) {
        case VKEY_RETURN:
        case VKEY_ENTER:
            if (frame && frame->getFocusView() == this)
                frame->setFocusView(nullptr);
            else
                endEditing(true);
            return 1;
        case VKEY_ESCAPE:
            endEditing(false);
            if (frame && frame->getFocusView() == this) frame->setFocusView(nullptr);
            return 1;
        case VKEY_BACK:
            if (!hasSelection && selectionStart > 0) --selectionStart;
            replaceSelection({});
            break;
        case VKEY_DELETE:
            if (!hasSelection && selectionEnd < editBuffer.size()) ++selectionEnd;
            replaceSelection({});
            break;
        case VKEY_LEFT:
            selectionStart = selectionEnd =
                hasSelection ? selectionStart : (selectionStart > 0 ? selectionStart - 1 : 0);
            break;
        case VKEY_RIGHT:
            selectionStart = selectionEnd = hasSelection ? selectionEnd : std::min(selectionEnd + 1, editBuffer.size());
            break;
        case VKEY_HOME:
            selectionStart = selectionEnd = 0;
            break;
        case VKEY_END:
            selectionStart = selectionEnd = editBuffer.size();
            break;
        case VKEY_SPACE:
            replaceSelection(" ");
            break;
        default:
            // Printable ASCII only: the field holds numbers and short names.
            if (key.character < 32 || key.character > 126 || (key.modifier & (MODIFIER_CONTROL | MODIFIER_COMMAND)))
                return -1;
            {
                const char typed = static_cast<char>(key.character);
                replaceSelection(std::string_view(&typed, 1));
            }
            break;
    }
    setDirty(true);
    return 1;
}

void CTextEdit::draw(CDrawContext* context) {
    if (!editingText) {
        drawText(context, text);
        setDirty(false);
        return;
    }
    drawText(context, {});
    context->setFont(font);
    const CCoord textWidth = context->getStringWidth(editBuffer);
    CCoord x = size.left;
    if (horiAlign == kCenterText) x = size.left + (size.getWidth() - textWidth) / 2;
    if (horiAlign == kRightText) x = size.right - textWidth;
    const std::string_view buffer = editBuffer;
    const CCoord from = std::floor(x + context->getStringWidth(buffer.substr(0, selectionStart)));
    const CCoord to = std::floor(x + context->getStringWidth(buffer.substr(0, selectionEnd)));
    if (selectionStart != selectionEnd) {
        context->setFillColor(kSelectionColor);
        context->fillRect(CRect(from, size.top + 1, to, size.bottom - 1));
    } else {
        context->setFrameColor(fontColor);
        context->moveTo(CPoint(from, size.top + 1));
        context->lineTo(CPoint(from, size.bottom - 1));
    }
    context->setFontColor(fontColor);
    context->drawString(editBuffer, size, horiAlign);
    setDirty(false);
}

}  // namespace VSTGUI
