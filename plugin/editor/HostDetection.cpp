/*
 * Maps the host type JUCE reports onto the DAW families whose library folders clips can be
 * exported to, folding every versioned Ableton Live and Cubase value into one family each.
 */
#include "editor/HostDetection.h"

namespace tavo::melody
{
DawBrowserHost dawBrowserHostForHostType (juce::PluginHostType::HostType hostType) noexcept
{
    using Type = juce::PluginHostType;
    switch (hostType)
    {
        case Type::AbletonLive6:
        case Type::AbletonLive7:
        case Type::AbletonLive8:
        case Type::AbletonLive9:
        case Type::AbletonLive10:
        case Type::AbletonLive11:
        case Type::AbletonLiveGeneric:
            return DawBrowserHost::ableton;

        case Type::AppleLogic:
            return DawBrowserHost::logic;

        case Type::SteinbergCubase4:
        case Type::SteinbergCubase5:
        // The bridged Cubase 5 value counts as Cubase too.
        case Type::SteinbergCubase5Bridged:
        case Type::SteinbergCubase6:
        case Type::SteinbergCubase7:
        case Type::SteinbergCubase8:
        case Type::SteinbergCubase8_5:
        case Type::SteinbergCubase9:
        case Type::SteinbergCubase9_5:
        case Type::SteinbergCubase10:
        case Type::SteinbergCubase10_5:
        case Type::SteinbergCubaseGeneric:
            return DawBrowserHost::cubase;

        case Type::FruityLoops:
            return DawBrowserHost::flStudio;

        case Type::StudioOne:
            return DawBrowserHost::studioOne;

        // Every other host type, including JUCE's unknown one, maps to unknown.
        default:
            return DawBrowserHost::unknown;
    }
}

DawBrowserHost detectDawBrowserHost()
{
    // A new PluginHostType is built on each call, reading the host JUCE detects for this process.
    return dawBrowserHostForHostType (juce::PluginHostType().type);
}
} // namespace tavo::melody
