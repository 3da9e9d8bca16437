/*
 * Finds programs shipped beside the loaded module. thisModule asks dladdr, once per process, for
 * the file that holds a static object of this code. absoluteModuleFile makes that reported path
 * absolute, and locateProgramNear tries three places in order, returning the first runnable file.
 * A path from the system that is not well-formed UTF-8 gives the empty file.
 */
#include "melody/common/BundledPrograms.h"

#include "melody/common/Utf8.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <unistd.h>

namespace tavo::melody
{
namespace
{
// A path from the system as a file; none when it is not well-formed UTF-8
// (JUCE could not name it faithfully).
juce::File fileFromOutside (std::string_view path)
{
    const auto text = textFromOutside (path);
    return text ? juce::File (*text) : juce::File();
}

// A file that exists, is no folder and that this process may run.
bool isRunnableFile (const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    // The directory test is needed because on POSIX X_OK also passes for a folder the process may
    // search.
    return ! path.empty() && access (path.c_str(), F_OK) == 0 && ! file.isDirectory() && access (path.c_str(), X_OK) == 0;
}

const juce::File& thisModule()
{
    static const juce::File module = [] {
        // The anchor's address lies inside this module, so dladdr names the file holding this code
        // rather than the host program.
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
    if (reportedPath == nullptr || *reportedPath == '\0' || ! isWellFormedUtf8 (reportedPath))
        return {};

    const std::string path (reportedPath);
    if (path.find ('/') == std::string::npos)
    {
        // The main program started through PATH reports its bare name.
        char executable[PATH_MAX] {};
        // readlink does not add a terminating null, so the returned length bounds the text, and
        // one byte of the buffer is kept free.
        const ssize_t length = readlink ("/proc/self/exe", executable, sizeof (executable) - 1);
        if (length > 0)
            return fileFromOutside (std::string_view (executable, std::size_t (length)));
    }

    // realpath resolves links and relative parts; the buffer it allocates is released with free.
    if (char* resolved = realpath (reportedPath, nullptr))
    {
        const auto file = fileFromOutside (resolved);
        std::free (resolved);
        return file;
    }
    // When realpath fails, an absolute path is kept as reported and a relative one is joined to
    // the current working folder.
    if (path.front() == '/')
        return fileFromOutside (path);
    return juce::File::getCurrentWorkingDirectory().getChildFile (textFromOutsideOrEmpty (reportedPath));
}

juce::File locateProgramNear (const juce::File& moduleFile, const juce::String& fileName)
{
    if (moduleFile.getFullPathName().isEmpty() || fileName.isEmpty())
        return {};

    const juce::File executableFolder = moduleFile.getParentDirectory();
    const juce::File contentsFolder = executableFolder.getParentDirectory();
    // The module's folder is tried first, then its parent, then the parent's "Resources" folder;
    // the first runnable file wins.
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
