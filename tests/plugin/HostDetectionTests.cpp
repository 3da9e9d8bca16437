// Which library folder family each host JUCE can tell apart maps to.
#include "editor/HostDetection.h"

#include <gtest/gtest.h>

#include <map>

namespace tavo::melody::test
{
namespace
{
// Walks every integer from UnknownHost to WaveBurner as a JUCE host type. Types in the map must
// give their library family and every other type must give unknown. A host type mapped wrongly, or
// one newly mapped without a row here, fails.
TEST (HostDetection, MapsEveryHostTypeJuceKnows)
{
    using Type = juce::PluginHostType;
    const std::map<Type::HostType, DawBrowserHost> known {
        { Type::AbletonLive6, DawBrowserHost::ableton },
        { Type::AbletonLive7, DawBrowserHost::ableton },
        { Type::AbletonLive8, DawBrowserHost::ableton },
        { Type::AbletonLive9, DawBrowserHost::ableton },
        { Type::AbletonLive10, DawBrowserHost::ableton },
        { Type::AbletonLive11, DawBrowserHost::ableton },
        { Type::AbletonLiveGeneric, DawBrowserHost::ableton },
        { Type::AppleLogic, DawBrowserHost::logic },
        { Type::SteinbergCubase4, DawBrowserHost::cubase },
        { Type::SteinbergCubase5, DawBrowserHost::cubase },
        { Type::SteinbergCubase5Bridged, DawBrowserHost::cubase },
        { Type::SteinbergCubase6, DawBrowserHost::cubase },
        { Type::SteinbergCubase7, DawBrowserHost::cubase },
        { Type::SteinbergCubase8, DawBrowserHost::cubase },
        { Type::SteinbergCubase8_5, DawBrowserHost::cubase },
        { Type::SteinbergCubase9, DawBrowserHost::cubase },
        { Type::SteinbergCubase9_5, DawBrowserHost::cubase },
        { Type::SteinbergCubase10, DawBrowserHost::cubase },
        { Type::SteinbergCubase10_5, DawBrowserHost::cubase },
        { Type::SteinbergCubaseGeneric, DawBrowserHost::cubase },
        { Type::FruityLoops, DawBrowserHost::flStudio },
        { Type::StudioOne, DawBrowserHost::studioOne },
    };

    // Every enumerator from the first to the last; those not listed above
    // (Nuendo, GarageBand, MainStage, Reaper, ...) have no library of their own.
    for (int value = Type::UnknownHost; value <= Type::WaveBurner; ++value)
    {
        // Each integer in the range is used as an enumerator, which assumes the values between the
        // two ends are contiguous.
        const auto type = static_cast<Type::HostType> (value);
        const auto found = known.find (type);
        const auto expected = found == known.end() ? DawBrowserHost::unknown : found->second;
        // The raw integer in the message identifies the host type when a case fails.
        EXPECT_EQ (dawBrowserHostForHostType (type), expected) << "host type " << value;
    }
}

// The test runner is not one of the mapped hosts, so detection on the running process reports
// unknown.
TEST (HostDetection, ATestRunnerIsNoKnownHost)
{
    EXPECT_EQ (detectDawBrowserHost(), DawBrowserHost::unknown);
}
} // namespace
} // namespace tavo::melody::test
