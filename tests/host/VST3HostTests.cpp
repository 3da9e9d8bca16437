// Loads the built "Tavo Melody.vst3" through JUCE's VST3 hosting, the way a
// DAW does, and checks the plug-in's identity, buses, audio processing, the
// state it stores in a project and the structured log's running marker.
#include "plugin/StateEnvelope.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace juce
{
// JUCE's own message pump step (juce_events, Linux).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Counts X errors instead of letting Xlib exit (a bare Xvfb has no window manager).
void installXErrorHandler();

namespace
{
using tavo::melody::test::stateEnvelope;

// Runs the JUCE message loop for the whole given time, so that work the view posts can happen. It
// sleeps 2 ms whenever the queue is empty rather than spinning.
void pumpMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

// TAVO_VST3_BUNDLE_PATH comes from the build; every test and the child mode scan this one path.
const juce::File bundle { TAVO_VST3_BUNDLE_PATH };

// Reports the same position on every call: 96 BPM in 7/8, playing, at sample 0. The plug-in's
// processing therefore always sees a running transport.
class FixedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (96.0);
        info.setTimeSignature (TimeSignature { 7, 8 });
        info.setIsPlaying (true);
        info.setTimeInSamples (0);
        return info;
    }
};

// ScopedJuceInitialiser_GUI is declared before format, so JUCE is set up before the format exists
// and shut down only after it is gone.
class VST3HostTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;

    juce::OwnedArray<juce::PluginDescription> scan()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        return found;
    }

    // Returns nullptr unless the scan yields exactly one description, which is why every caller
    // asserts on it. A non-empty error is recorded as a failure, but the instance is still
    // returned.
    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        auto found = scan();
        if (found.size() != 1)
            return nullptr;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }
};

TEST_F (VST3HostTest, BundleHoldsExactlyOnePluginWithItsIdentity)
{
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    auto found = scan();
    ASSERT_EQ (found.size(), 1);

    const auto& description = *found[0];
    EXPECT_EQ (description.name, "Tavo Melody");
    EXPECT_EQ (description.manufacturerName, "Tavo Records");
    EXPECT_EQ (description.version, "0.1.0");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.category, "Instrument|Synth");
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_F (VST3HostTest, ClassIdCarriesManufacturerAndPluginCodes)
{
    auto found = scan();
    ASSERT_EQ (found.size(), 1);
    // JUCE's VST3 hosting derives the unique id from the component's class id,
    // whose third and fourth words are the manufacturer and plug-in codes.
    const juce::String identifier = found[0]->createIdentifierString();
    EXPECT_TRUE (identifier.startsWith ("VST3-Tavo Melody-")) << identifier;

    // The hosting hashes the four big-endian words of that id (value * 31 +
    // word, from the first); the component's id starts with the wrapper's
    // fixed prefix 0xABCDEF01 0x9182FAEB.
    const auto word = [] (const char* code)
    {
        // Packs a four-character code with its first character as the most significant byte,
        // matching the big-endian words of the class id.
        return (juce::uint32) juce::ByteOrder::bigEndianInt (code);
    };
    // Each word is folded in as hash * 31 + word in unsigned 32-bit arithmetic, so the result
    // wraps modulo 2^32. The cast to int only reinterprets those bits for the comparison with
    // uniqueId.
    juce::uint32 hash = 0;
    for (const auto part : { (juce::uint32) 0xABCDEF01, (juce::uint32) 0x9182FAEB, word ("TAVR"), word ("TVML") })
        hash = hash * 31 + part;
    EXPECT_EQ (found[0]->uniqueId, (int) hash);
}

TEST_F (VST3HostTest, BusesAcceptStereoOrMonoOutputAndNoInput)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // No input bus, and one output bus named "Output" that defaults to stereo. The plug-in takes
    // and emits MIDI, yet is not a MIDI effect because it has an audio output.
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_TRUE (instance->producesMidi());
    EXPECT_FALSE (instance->isMidiEffect());

    // Builds a layout with no inputs and one output of the given set. Stereo and mono must be
    // accepted, and 5.1 must be refused.
    auto layoutWithOutput = [] (juce::AudioChannelSet set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutWithOutput (juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutWithOutput (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutWithOutput (juce::AudioChannelSet::create5point1())));
}

TEST_F (VST3HostTest, ProcessBlockIsSilentAndPassesMidiThrough)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    FixedPlayHead playHead;
    // The play head is a local, so it is detached again before the instance is destroyed.
    instance->setPlayHead (&playHead);
    instance->prepareToPlay (48000.0, 512);

    // The fixed seed makes the input repeatable. Samples are filled in [-1, 1), so a processor
    // that passed audio through or only added to it would fail the silence check.
    juce::Random random (42);
    for (int block = 0; block < 8; ++block)
    {
        juce::AudioBuffer<float> audio (2, 512);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                audio.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

        // The buffer is rebuilt for each block, so each block checks only its own three events.
        // Their content, order and sample positions 0, 256 and 300 must come back unchanged,
        // including the event on channel 3.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 256);
        midi.addEvent (juce::MidiMessage::noteOn (3, 67, (juce::uint8) 90), 300);

        instance->processBlock (audio, midi);

        // getMagnitude gives the peak absolute sample, so exactly 0 means every sample was
        // cleared.
        EXPECT_EQ (audio.getMagnitude (0, 512), 0.0f) << "block " << block;

        std::vector<std::pair<int, juce::MidiMessage>> events;
        for (const auto metadata : midi)
            events.emplace_back (metadata.samplePosition, metadata.getMessage());
        ASSERT_EQ (events.size(), 3u) << "block " << block;
        EXPECT_TRUE (events[0].second.isNoteOn());
        EXPECT_EQ (events[0].first, 0);
        EXPECT_EQ (events[0].second.getNoteNumber(), 60);
        EXPECT_EQ (events[0].second.getVelocity(), 100);
        EXPECT_TRUE (events[1].second.isNoteOff());
        EXPECT_EQ (events[1].first, 256);
        EXPECT_TRUE (events[2].second.isNoteOn());
        EXPECT_EQ (events[2].first, 300);
        EXPECT_EQ (events[2].second.getChannel(), 3);
        EXPECT_EQ (events[2].second.getNoteNumber(), 67);
        EXPECT_EQ (events[2].second.getVelocity(), 90);
    }

    instance->releaseResources();
    instance->setPlayHead (nullptr);
    instance.reset();
}
//==============================================================================
// Project state through the host: JUCE's hosting keeps the plug-in's own block
// Base64-encoded in the "IComponent" element of its "VST3PluginState".

juce::MemoryBlock hostStateAround (const juce::MemoryBlock& pluginState)
{
    // Lets tests feed a hand-made plug-in block through setStateInformation in the form JUCE's
    // hosting expects. copyXmlToBinary wraps the XML text in JUCE's binary header.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

// The plug-in's block inside a host state (JUCE's wrapper appends its private
// data after it).
std::string pluginDocumentIn (const juce::MemoryBlock& hostState)
{
    // Returns an empty string for anything it cannot parse. The block has an 8-byte header whose
    // second four bytes, copied as a uint32 in the machine's byte order, give the document length.
    // For example, a 100-byte document needs at least 108 bytes, and any bytes after it are
    // ignored.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()) || component.getSize() < 8)
        return {};
    const auto* bytes = static_cast<const char*> (component.getData());
    std::uint32_t length = 0;
    std::memcpy (&length, bytes + 4, 4);
    return length + 8 <= component.getSize() ? std::string (bytes + 8, length) : std::string();
}

// Note i starts at tick i * 240 and lasts 200 ticks, on channel 1 + i % 3 with pitch 48 + i % 24.
// Each note also gets controller 64 on channel 1, alternating 127 and 0. For example, 3 notes
// start at ticks 0, 240 and 480 on channels 1 to 3 with pitches 48 to 50. The file is type 1 at
// 960 ticks per quarter note, returned as Base64.
std::string midiPayload (int notes)
{
    juce::MidiMessageSequence track;
    for (int i = 0; i < notes; ++i)
    {
        track.addEvent (juce::MidiMessage::noteOn (1 + i % 3, 48 + i % 24, (juce::uint8) 100), i * 240.0);
        track.addEvent (juce::MidiMessage::noteOff (1 + i % 3, 48 + i % 24), i * 240.0 + 200.0);
        track.addEvent (juce::MidiMessage::controllerEvent (1, 64, i % 2 == 0 ? 127 : 0), i * 240.0);
    }
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (track);
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    return juce::Base64::toBase64 (out.getData(), out.getDataSize()).toStdString();
}

std::string sessionDocument()
{
    // Every field differs from a fresh instance's defaults. The prompt holds an escaped ampersand,
    // and selectedIndex 1 picks the untitled second candidate.
    return "<TavoMelodyState version=\"5\" modelTier=\"Zentra\" keyRoot=\"A\" prompt=\"from the host test &amp; more\" "
           "generationSeed=\"123\" onboardingSkipped=\"1\">"
           "<AllowedPitchClasses><PitchClass value=\"9\"/><PitchClass value=\"0\"/></AllowedPitchClasses>"
           "<MidiCandidateSet selectedIndex=\"1\" ticksPerQuarter=\"960\">"
           "<MidiCandidate id=\"first\" title=\"One\" generationElapsedMs=\"99\" midiBase64=\"" + midiPayload (40) + "\">"
           "<MidiArticulation tick=\"0\" durationTicks=\"960\" channel=\"2\" name=\"legato\"/></MidiCandidate>"
           "<MidiCandidate id=\"second\" role=\"bass\" midiBase64=\"" + midiPayload (3) + "\"/>"
           "</MidiCandidateSet></TavoMelodyState>";
}

juce::MemoryBlock hostStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}

void setHostState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& block)
{
    instance.setStateInformation (block.getData(), (int) block.getSize());
}

TEST_F (VST3HostTest, StateSavedByOneInstanceRestoresIntoAFreshOne)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    const auto untouched = pluginDocumentIn (hostStateOf (*first));
    // A fresh instance must already save a version-5 document with tier "Lumo".
    ASSERT_NE (untouched.find ("<TavoMelodyState version=\"5\" modelTier=\"Lumo\""), std::string::npos) << untouched;

    setHostState (*first, hostStateAround (stateEnvelope (sessionDocument())));
    const auto saved = hostStateOf (*first);
    const auto document = pluginDocumentIn (saved);
    // These checks match substrings, so they also require attributes and children to be written in
    // this order.
    EXPECT_NE (document.find ("modelTier=\"Zentra\" keyRoot=\"A\""), std::string::npos) << document;
    EXPECT_NE (document.find ("<PitchClass value=\"9\"/><PitchClass value=\"0\"/>"), std::string::npos);
    EXPECT_NE (document.find ("<MidiCandidateSet selectedIndex=\"1\" ticksPerQuarter=\"960\"><MidiCandidate id=\"first\""), std::string::npos);
    // The first instance is destroyed before the second is made, so only the saved bytes carry the
    // state across.
    first.reset();

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    setHostState (*second, saved);
    // The whole host block must match byte for byte, not just the document inside it.
    EXPECT_TRUE (hostStateOf (*second) == saved);
}

TEST_F (VST3HostTest, CorruptAndHostileStatesLeaveTheStateUnchanged)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    // Each blob is wrapped as a proper host state, so only the plug-in's own checks decide. The
    // same instance receives every blob in turn, and after each one the full saved state must
    // still equal the state taken here, neither partly applied nor reset.
    setHostState (*instance, hostStateAround (stateEnvelope (sessionDocument())));
    const auto before = hostStateOf (*instance);
    const auto valid = stateEnvelope (sessionDocument());

    juce::Random random (7);
    juce::MemoryBlock noise (4096);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    juce::MemoryBlock truncated (valid.getData(), valid.getSize() / 3);
    auto flipped = valid;
    // XOR with 0x5a changes the byte in the middle of the valid envelope.
    static_cast<char*> (flipped.getData())[valid.getSize() / 2] ^= 0x5a;

    std::string deep = "<TavoMelodyState>";
    // Opens 100000 nested elements and never closes them.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    std::string tooManyNotes = "<TavoMelodyState modelTier=\"X\"><MidiCandidateSet><MidiCandidate id=\"n\" midiBase64=\"" + midiPayload (4097)
                               + "\"/></MidiCandidateSet></TavoMelodyState>";

    const std::vector<std::pair<const char*, juce::MemoryBlock>> blobs {
        { "random bytes", noise },
        { "truncated", truncated },
        { "one byte changed", flipped },
        { "100 000 nested elements", stateEnvelope (deep) },
        { "instruction followed by text", stateEnvelope ("<TavoMelodyState modelTier=\"X\"> <?pi?>text</TavoMelodyState>") },
        { "binary attribute claiming 2 GB", stateEnvelope ("<TavoMelodyState base64:modelTier=\"2000000000.\"/>") },
        { "4097 notes", stateEnvelope (tooManyNotes) },
        { "length beyond the data", [&valid]
          {
              auto block = valid;
              const std::uint32_t length = 0x7fffffff;
              // Overwrites bytes 4 to 7, the length field that pluginDocumentIn also reads, then
              // drops the last 40 bytes so the stated length runs past the data.
              block.copyFrom (&length, 4, 4);
              block.setSize (block.getSize() - 40);
              return block;
          }() },
    };

    for (const auto& [name, blob] : blobs)
    {
        setHostState (*instance, hostStateAround (blob));
        EXPECT_TRUE (hostStateOf (*instance) == before) << name;
    }
}

// The onboarding page's engine programs this process has started that have
// not ended (the name the kernel keeps is cut to 15 characters). One that
// ended but is not collected yet does not count: a killed engine that does
// not end within its grace is collected only at a later start.
std::vector<int> onboardingEngineChildren()
{
    // Reads /proc/<pid>/stat for each directory. The name lies between the first "(" and the last
    // ")", since a name may itself hold parentheses. After the last ")", the first field is the
    // state and the second the parent pid. Only processes that are not zombies and whose parent is
    // this process are kept.
    std::vector<int> found;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        // "<pid> (<name>) <state> <parent pid> ..."
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto rest = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (name == "TavoMelodyOnboa" && rest.size() > 1 && rest[0] != "Z" && rest[1].getIntValue() == getpid())
            found.push_back (entry.getFileName().getIntValue());
    }
    return found;
}

// Checks done before each step. It then evaluates done once more after the loop, so a condition
// that becomes true right at the deadline still counts.
bool pumpMessagesUntil (const std::function<bool()>& done, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    return done();
}

// Opens the plug-in's view in a window of the host's own, as a DAW does when
// the user shows the plug-in, and closes it again; twice, on one instance.
// A new instance opens with the first-run guide, whose page engine (shipped
// in the bundle) starts with the view and is gone soon after it closes,
// also when the view closes while the page still loads.
TEST_F (VST3HostTest, EditorOpensAndClosesTwice)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (instance->hasEditor());

    for (int round = 0; round < 2; ++round)
    {
        // The test owns the editor through unique_ptr and deletes it, as a host does with the
        // editor JUCE's hosting returns.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << round;
        // addToDesktop with no flags gives the view a bare native window, standing in for the
        // DAW's window. Requests for this window are where Xvfb may answer with X errors.
        editor->addToDesktop (0);
        editor->setVisible (true);
        EXPECT_TRUE (pumpMessagesUntil ([] { return ! onboardingEngineChildren().empty(); }, 10000))
            << "the page engine did not start, round " << round;
        // The first round waits 1.5 s so the page can load. The second round closes after 20 ms,
        // while the page still loads.
        pumpMessagesFor (round == 0 ? 1500 : 20);
        EXPECT_EQ (editor->getWidth(), 1180) << round;
        EXPECT_EQ (editor->getHeight(), 672) << round;
        EXPECT_EQ (instance->getActiveEditor(), editor.get());

        // Destroying the view must take under 2 s. The engine's own end is then awaited for up to
        // 20 s.
        const auto closing = juce::Time::getMillisecondCounter();
        editor.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - closing, 2000u) << round;
        pumpMessagesFor (50);
        // After 50 ms of pumping, the instance must report no active editor.
        EXPECT_EQ (instance->getActiveEditor(), nullptr) << round;
        EXPECT_TRUE (pumpMessagesUntil ([] { return onboardingEngineChildren().empty(); }, 20000)) << round;
    }
}

//==============================================================================
// The structured log's ".running" marker: present while the plug-in is loaded,
// gone once the host has released it and ended normally. A child process (this
// binary with "--load-and-release") plays the host with its own home folder.

const juce::String loadAndReleaseFlag ("--load-and-release");

juce::File logFolderBelow (const juce::File& home)
{
    // Relative to the given home, so the child's HOME override puts the logs in the temporary
    // folder.
    return home.getChildFile ("Library/Application Support/Tavo Melody/logs");
}

// Child mode, run without the fixture, so it needs its own JUCE setup. It exits with 2 when the
// scan does not yield exactly one plug-in and 3 when no instance is made. The marker is checked
// right after loading, before prepareToPlay, and the instance is released before the normal exit.
int loadAndRelease()
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.size() != 1)
        return 2;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    if (instance == nullptr)
        return 3;

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const bool markerWhileLoaded = logFolderBelow (home).getChildFile (".running").existsAsFile();
    instance->prepareToPlay (48000.0, 512);
    instance->releaseResources();
    instance.reset();

    std::cout << (markerWhileLoaded ? "marker-while-loaded" : "no-marker-while-loaded") << " released" << std::endl;
    return 0;
}

juce::String runHostChild (const juce::File& home)
{
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // /usr/bin/env sets HOME for the child only. The child re-runs this binary with the flag.
    if (! child.start (juce::StringArray { "/usr/bin/env", "HOME=" + home.getFullPathName(), self.getFullPathName(), loadAndReleaseFlag },
                       juce::ChildProcess::wantStdOut))
        return "not started";
    // readAllProcessOutput returns once the child closes its output. Waiting then gives up after
    // 30 s.
    const auto output = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (30000))
        return "still running";
    // Returns the trimmed output only on exit code 0; otherwise a short description the test's
    // comparison will show.
    return child.getExitCode() == 0 ? output.trim() : "exit code " + juce::String (child.getExitCode());
}

TEST (VST3HostMarker, RunningMarkerIsGoneAfterTheHostReleasesThePlugin)
{
    // createTempFile gives a fresh unused name, which createDirectory turns into the child's home.
    const auto home = juce::File::createTempFile ("home");
    ASSERT_TRUE (home.createDirectory());

    EXPECT_EQ (runHostChild (home), "marker-while-loaded released");
    const auto logs = logFolderBelow (home);
    EXPECT_TRUE (logs.isDirectory());
    EXPECT_FALSE (logs.getChildFile (".running").exists());

    // A second run finds no sign of an abnormal end of the first.
    EXPECT_EQ (runHostChild (home), "marker-while-loaded released");
    EXPECT_FALSE (logs.getChildFile (".running").exists());
    // The second run's log must not hold the abnormal-exit event, even though the first run left
    // the log folder in place.
    EXPECT_FALSE (logs.getChildFile ("events.jsonl").loadFileAsString().contains ("previous_run_may_have_exited_abnormally"));

    home.deleteRecursively();
}
} // namespace

int main (int argc, char** argv)
{
    // Set before either mode runs, so the test process and the child use the same locale.
    std::setlocale (LC_ALL, "C.UTF-8");
    // Checked before GoogleTest sees the arguments, so the child runs no tests.
    if (argc == 2 && loadAndReleaseFlag == argv[1])
        return loadAndRelease();

    // Installed only in test mode, where the view opens windows.
    installXErrorHandler();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
