#include "melody/common/JsonText.h"

namespace tavo::melody
{
juce::String toJsonText (const juce::var& value, JsonFormat format)
{
    return juce::JSON::toString (value, format.spacing != JsonSpacing::multiLine, format.maxDecimalPlaces);
}
} // namespace tavo::melody
