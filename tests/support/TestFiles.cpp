/*
 * Test helpers: a uniquely named scratch folder under the system temporary folder, removed
 * recursively on destruction; paths below the test source folder fixed at build time; and a runner
 * that starts a test script under the configured Python and returns its standard output.
 */
#include "support/TestFiles.h"

namespace tavo::melody::test
{
TemporaryFolder::TemporaryFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("tavo-test-" + juce::Uuid().toString()))
{
    folder.createDirectory();
}

TemporaryFolder::~TemporaryFolder()
{
    folder.deleteRecursively();
}

juce::File testSourceFile (const juce::String& relativePath)
{
    return juce::File (TAVO_TEST_SOURCE_DIR).getChildFile (relativePath);
}

juce::String runSystemPython (const juce::String& scriptRelativePath, const juce::StringArray& arguments, bool& ok)
{
    juce::StringArray command { TAVO_SYSTEM_PYTHON, testSourceFile (scriptRelativePath).getFullPathName() };
    command.addArray (arguments);

    juce::ChildProcess process;
    ok = false;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};

    const auto output = process.readAllProcessOutput();
    // After 120 s the child is killed and ok stays false; only exit code 0 sets ok to true.
    if (! process.waitForProcessToFinish (120000))
    {
        process.kill();
        return {};
    }
    ok = process.getExitCode() == 0;
    return output;
}
} // namespace tavo::melody::test
