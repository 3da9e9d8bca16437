#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// A program shipped beside the module (the plug-in's shared object, or a
// test program) that holds this library, found by its file name with
// detail::locateProgramNear; the empty file when there is none.
juce::File findBundledProgram (const juce::String& fileName);

namespace detail
{
// The path `dladdr` reported for a module, made absolute: resolved through
// the file system when it exists; a bare program name (the main program
// found through PATH) is this process's executable; otherwise taken relative
// to the working folder.
juce::File absoluteModuleFile (const char* reportedPath);

// The first of three places beside a module that holds a file of that name
// which this process may run: the module's own folder, its parent (a
// bundle's Contents) and that parent's Resources folder; the empty file when
// none does.
juce::File locateProgramNear (const juce::File& moduleFile, const juce::String& fileName);
} // namespace detail
} // namespace tavo::melody
