#include "melody/common/BundledPrograms.h"

#include <climits>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace tavo::melody
{
namespace
{
// A file that exists, is no folder and that this process may run.
bool isRunnableFile (const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    return ! path.empty() && access (path.c_str(), F_OK) == 0 && ! file.isDirectory() && access (path.c_str(), X_OK) == 0;
}

const juce::File& thisModule()
{
    static const juce::File module = [] {
        static const char moduleAnchor = 0;
        Dl_info info {};
        if (dladdr (&moduleAnchor, &info) == 0 || info.dli_fname == nullptr)
            return juce::File();
        return detail::absoluteModuleFile (info.dli_fname);
    }();
    return module;
}
} // namespace

namespace detail
{
juce::File absoluteModuleFile (const char* reportedPath)
{
    if (reportedPath == nullptr || *reportedPath == '\0')
        return {};

    const std::string path (reportedPath);
    if (path.find ('/') == std::string::npos)
    {
        // The main program started through PATH reports its bare name.
        char executable[PATH_MAX] {};
        const ssize_t length = readlink ("/proc/self/exe", executable, sizeof (executable) - 1);
        if (length > 0)
            return juce::File (juce::String::fromUTF8 (executable, int (length)));
    }

    if (char* resolved = realpath (reportedPath, nullptr))
    {
        const juce::File file (juce::String::fromUTF8 (resolved));
        std::free (resolved);
        return file;
    }
    if (path.front() == '/')
        return juce::File (juce::String::fromUTF8 (reportedPath));
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (reportedPath));
}

juce::File locateProgramNear (const juce::File& moduleFile, const juce::String& fileName)
{
    if (moduleFile.getFullPathName().isEmpty() || fileName.isEmpty())
        return {};

    const juce::File executableFolder = moduleFile.getParentDirectory();
    const juce::File contentsFolder = executableFolder.getParentDirectory();
    const juce::File candidates[] {
        executableFolder.getChildFile (fileName),
        contentsFolder.getChildFile (fileName),
        contentsFolder.getChildFile ("Resources").getChildFile (fileName),
    };
    for (const auto& candidate : candidates)
        if (isRunnableFile (candidate))
            return candidate;
    return {};
}
} // namespace detail

juce::File findBundledProgram (const juce::String& fileName)
{
    return detail::locateProgramNear (thisModule(), fileName);
}
} // namespace tavo::melody
