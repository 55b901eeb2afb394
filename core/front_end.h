// What the plug-in core asks of the front end it runs under (a plug-in format,
// the offline converter), and the feed an editor reads. Nothing here names a
// plug-in format or a GUI kit.
#pragma once

#include <span>

#include "engine/midi_event.h"

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    /// [either thread] The host records a parameter change (automation).
    virtual void automate(int index, float value) = 0;
    /// [either thread] The host reads the parameters' texts again.
    virtual void displayChanged() = 0;
    /// [audio thread] The engine's events of one hand-off, in time order, each
    /// with a deltaFrames inside the current block.
    virtual void sendEvents(std::span<const engine::MidiEvent> events) = 0;
    /// [user-interface thread] The user starts changing a parameter on a
    /// panel, and ends it: the host takes the changes between as one edit. A
    /// front end whose host has no such notion leaves them.
    virtual void beginGesture(int /*index*/) {}
    virtual void endGesture(int /*index*/) {}
    /// [the writer] The core has written a parameter, whoever asked (the
    /// host, a program, the defaults file): for a front end that keeps its
    /// host's copy of every value current, the editor's feed showing only some.
    virtual void parameterWritten(int /*index*/) {}
};

/// The feed an editor reads: every value a control shows ("InL Scaler" to
/// "Reset") and the indicator updates, by parameter index.
class EditorFeed {
public:
    virtual ~EditorFeed() = default;
    /// [either thread] Shows a value; the editor takes care of the thread.
    virtual void show(int index, float value) = 0;
    /// [audio thread] A "Save Default" wrote nothing (the file or its folder
    /// could not be written); the editor tells the user.
    virtual void showSaveFailed() {}
};
