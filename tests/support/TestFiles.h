#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody::test
{
// A fresh folder below the system's temporary folder, deleted with everything
// in it when the object goes out of scope.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    const juce::File& path() const noexcept { return folder; }
    juce::File child (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

private:
    juce::File folder;
};

// A file checked in below tests/.
juce::File testSourceFile (const juce::String& relativePath);

// Runs Debian's own python3 (which sees Debian's Python packages) with a
// script below tests/ and the given arguments; returns its standard output,
// or an empty string with `ok` false when it fails.
juce::String runSystemPython (const juce::String& scriptRelativePath, const juce::StringArray& arguments, bool& ok);
} // namespace tavo::melody::test
