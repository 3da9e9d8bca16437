// Feeds arbitrary bytes to the JSON input guard. Whatever it accepts must be
// read by JUCE's own parser, without a sanitizer finding, to exactly the value
// the guard built, and must be strict JSON to simdjson's DOM parser as well.
// The check alone (jsonTextWithinLimits) must agree with the parse, a tighter
// limit may only refuse more, and raw bytes the check accepts must be text
// that JUCE's reader keeps byte for byte.
#include "FuzzText.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/detail/JsonInputGuardDetail.h"
#include "support/JsonValueEquality.h"

#include <simdjson.h>

#include <cstdlib>

namespace
{
bool strictToSimdjson (std::string_view text)
{
    simdjson::dom::parser parser;
    return parser.parse (text.data(), text.size()).error() == simdjson::SUCCESS;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tavo::melody;

    const auto raw = fuzz::rawBytes (data, size);
    const auto text = fuzz::receivedText (data, size);

    if (const auto length = detail::guardedJsonLength (raw, {}, nullptr))
    {
        if (raw.substr (0, raw.find ('\0')) != std::string_view (text.toRawUTF8()))
            std::abort();   // accepted bytes that JUCE's reader changes
        if (! strictToSimdjson (raw.substr (0, *length)))
            std::abort();   // accepted what a strict parser refuses
    }

    juce::var guarded;
    const auto accepted = parseGuardedJson (text, guarded);

    if (accepted != jsonTextWithinLimits (text))
        std::abort();   // the check and the parse disagree

    const JsonInputLimits tight { 4, 8, 12 };
    if (jsonTextWithinLimits (text, tight) && ! accepted)
        std::abort();   // a tighter limit accepted what the defaults refused

    if (! accepted)
        return 0;

    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed())
        std::abort();   // accepted text that JUCE cannot read

    if (! test::sameJsonValue (guarded, parsed))
        std::abort();   // JUCE reads a different value
    return 0;
}
