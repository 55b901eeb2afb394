// The user's changes in the core, without a plug-in format: what any front
// end's panel hands to TriggerCore::userChange, and the gestures it passes on.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/trigger_core.h"

namespace {

using Step = std::pair<int, float>;

/// Records what the core asks of its front end.
class RecordingFrontEnd final : public FrontEnd {
public:
    // Kept in call order, so the tests can check the sequence of reports as well as their values.
    void automate(int index, float value) override { automated.emplace_back(index, value); }
    void displayChanged() override {}
    void sendEvents(std::span<const engine::MidiEvent>) override {}
    // Begin and end share one list, marked 1 and 0, so that a test can see their order too.
    void beginGesture(int index) override { gestures.emplace_back(index, 1.0f); }
    void endGesture(int index) override { gestures.emplace_back(index, 0.0f); }

    std::vector<Step> automated;
    std::vector<Step> gestures;
};

class CoreUserChange : public ::testing::Test {
protected:
    // The clearing comes last, so that what the start and the switching off report is not counted
    // in any test.
    void SetUp() override {
        core.start(nullptr);
        core.setParameter(kAutoInput, 0.0f);  // program 0 left calibration on
        frontEnd.automated.clear();
    }

    // The core is built from the front end and the bus, so both must stay declared above it:
    // members are constructed in this order and destroyed in reverse.
    RecordingFrontEnd frontEnd;
    engine::CrosstalkBus bus;
    TriggerCore core{frontEnd, std::string(), bus};
};

// The comparisons are element by element, so the order counts here as much as the values.
const std::vector<Step> kCalibrationStart = {{kRingLimit, 0.0f}, {kShortSs, 0.0f},   {kLongSs, 0.0f},
                                             {kScanTime, 0.0f},  {kHitDecay, 0.02f}, {kInputScaler, 1.0f},
                                             {kSsScaler, 1.0f}};

// Arming reports the gain twice: once for the coupling, once among the calibration's start values.
// The calibrate parameter itself comes last.
TEST_F(CoreUserChange, CalibrateAndGainAreCoupledOnlyForTheUser) {
    core.userChange(kAutoInput, 1.0f);
    std::vector<Step> expected = {{kInputScaler, 1.0f}};
    expected.insert(expected.end(), kCalibrationStart.begin(), kCalibrationStart.end());
    expected.emplace_back(kAutoInput, 1.0f);
    EXPECT_EQ(frontEnd.automated, expected);
    EXPECT_TRUE(core.isAutoInputArmed());

    frontEnd.automated.clear();
    // This turn only uses up the arming, and calibration stays on. The next turn, to 0.8, finds
    // nothing armed and switches calibration off.
    core.userChange(kInputScaler, 0.9f);  // the first turn after arming
    EXPECT_EQ(frontEnd.automated, (std::vector<Step>{{kInputScaler, 0.9f}}));
    EXPECT_FALSE(core.isAutoInputArmed());
    EXPECT_EQ(core.getParameter(kAutoInput), 1.0f);
    frontEnd.automated.clear();
    core.userChange(kInputScaler, 0.8f);
    EXPECT_EQ(frontEnd.automated, (std::vector<Step>{{kInputScaler, 0.8f}, {kAutoInput, 0.0f}}));
    EXPECT_EQ(core.getParameter(kAutoInput), 0.0f);

    // The host's own changes never couple and never arm.
    frontEnd.automated.clear();
    core.setParameter(kAutoInput, 1.0f);
    EXPECT_FALSE(core.isAutoInputArmed());
    // The same move by the user would have switched calibration off, since nothing is armed.
    core.setParameter(kInputScaler, 0.5f);
    EXPECT_EQ(core.getParameter(kAutoInput), 1.0f);
    EXPECT_EQ(frontEnd.automated, kCalibrationStart) << "the calibration's own start only";
}

TEST_F(CoreUserChange, OtherChangesAreRecordedAsTheyAreAndNonsenseIsDropped) {
    core.userChange(kHitCurve, 0.3f);
    core.userChange(kPhase, 1.0f);
    core.userChange(-1, 1.0f);
    core.userChange(kParameterCount, 1.0f);
    // NaN is refused although the index is valid; like the two bad indices it leaves no report.
    core.userChange(kHitNote, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(frontEnd.automated, (std::vector<Step>{{kHitCurve, 0.3f}, {kPhase, 1.0f}}));
    EXPECT_EQ(core.getParameter(kHitCurve), 0.3f);
    EXPECT_TRUE(core.getEngine().settings.phaseInvert);
}

TEST_F(CoreUserChange, GesturesReachTheFrontEndForParametersOnly) {
    core.beginGesture(kHitMinVel);
    core.endGesture(kHitMinVel);
    // Neither bad index may add an entry, whether it comes with a begin or an end.
    core.beginGesture(-1);
    core.endGesture(kParameterCount);
    EXPECT_EQ(frontEnd.gestures, (std::vector<Step>{{kHitMinVel, 1.0f}, {kHitMinVel, 0.0f}}));
}

}  // namespace
