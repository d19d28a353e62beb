// One rule for every exposure value shown: one decimal, a tie rounded away from zero, "-" only
// for a figure below zero. The same figure in the layer row's label ("EV +0.1") and in a Source
// Image menu's frame title ("HDR Frame 0 (EV +0.1)"). Each expected figure is worked out by hand.
#include <gtest/gtest.h>

#include "image/Properties.h"
#include "layers/QVLayer.h"
#include "ui/controls/QVExposureValueText.h"
#include "ui/panels/QVPanelsSupport.h"
#include "ui/shell/QVMenuValidation.h"

namespace {

TEST(ExposureValueText, OneRoundingRuleEverywhere) {
    const struct {
        double ev;
        const char* figure;
    } cases[] = {
        {0.05, "+0.1"},                      // a tie, up
        {double(0.05f), "+0.1"},             // the float 0.0500000007
        {0.04999, "+0.0"},                   // below the tie
        {-0.05, "-0.1"},                     // a tie, away from zero
        {-0.04, "+0.0"},                     // rounds to zero: no "-0.0"
        {-0.0, "+0.0"},
        {1.25, "+1.3"},                      // a tie exactly in binary: away from zero, not to even
        {double(-0.25f), "-0.3"},
        {double(0.35f), "+0.4"},             // written as 0.35, stored as the float 0.3499999940
        {0.15, "+0.2"},                      // the double 0.1499999999999999944 is 0.15 as written
        {0.14, "+0.1"},
        {-1.33, "-1.3"},
        {2.0, "+2.0"},
        {-10.0, "-10.0"},
        {double(-2.8938100337982178f), "-2.9"},
        {double(3.3140919208526611f), "+3.3"},
    };
    const std::string frame = QVLayer::frameStringWithSourceIndex(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ev);
        EXPECT_EQ(QVSignedExposureValue(c.ev), c.figure);
        EXPECT_EQ(QVExposureValueText(c.ev).toStdString(), std::string("EV ") + c.figure);
        EXPECT_EQ(QVSourceFrameTitle(0, {qv::PlistValue::real(c.ev)}), frame + " (EV " + c.figure + ")");
    }
}

}  // namespace
