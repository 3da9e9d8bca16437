/*
 * Classifies credential-source labels: a loose prefix test for "missing" and exact comparisons for
 * the two account sources.
 */
#include "melody/gateway/CredentialSources.h"

namespace tavo::melody
{
bool isMissingCredentialSource (const juce::String& source)
{
    // Trimmed and case-insensitive: "  MISSING" counts, and so does any text that merely starts
    // with "missing".
    return source.trim().startsWithIgnoreCase (missingCredentialSource);
}

bool isSiblingAccountCredentialSource (const juce::String& source)
{
    return source == siblingAccountCredentialSource;
}

bool isOwnAccountCredentialSource (const juce::String& source)
{
    return source == ownAccountSessionSource;
}

bool isAccountCredentialSource (const juce::String& source)
{
    return isSiblingAccountCredentialSource (source) || isOwnAccountCredentialSource (source);
}
} // namespace tavo::melody
