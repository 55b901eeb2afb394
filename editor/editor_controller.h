// What the editor needs from the plug-in it stands for, and all it gets: the
// parameter values to show, and a way to send the user's changes and the
// gestures around them. Values and indicator updates come the other way
// through the editor's parameterChanged. A format implements this over its
// plug-in object directly, or over messages where the panel runs apart from
// the audio code.
#pragma once

class EditorController {
public:
    virtual ~EditorController() = default;

    /// [user-interface thread] The parameter's current normalised value, for
    /// bringing the panel in line with the plug-in.
    virtual float parameterValue(int index) const = 0;
    /// [user-interface thread] The user starts changing a parameter (a drag,
    /// a click, a wheel notch, a text edit).
    virtual void beginGesture(int index) = 0;
    /// [user-interface thread] The user's change of a parameter on the panel,
    /// normalised. Whatever it moves comes back through parameterChanged.
    virtual void userChange(int index, float value) = 0;
    /// [user-interface thread] The gesture begun with beginGesture ends.
    virtual void endGesture(int index) = 0;
};
