// The workbench's intent controls driven in process, by component name, with
// synchronous notifications: the mode rail and its operation lists, which
// controls each operation shows, the pitch-class keys and the scale, the seed
// lock, what the processor stores (and refuses after a host restore), and the
// requests built from the controls.
#include "EditorAccess.h"

#include "editor/detail/EditorLayout.h"

#include "melody/common/Utf8.h"
#include "melody/request/RequestValidation.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using tavo::melody::utf8;
using namespace tavo::melody::test;

// The command id that juce::Button::triggerClick posts (juce_Button.cpp);
// delivering it directly runs the whole click path at once: the toggle flip,
// the click callback and the button listeners.
constexpr int buttonClickCommandId = 0x2f3f4f99;

void clickNow (juce::Button& button)
{
    static_cast<juce::Component&> (button).handleCommandMessage (buttonClickCommandId);
}

juce::Component* childNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}

juce::Button& buttonNamed (juce::Component& editor, const juce::String& name)
{
    auto* button = dynamic_cast<juce::Button*> (childNamed (editor, name));
    if (button == nullptr)
        throw std::runtime_error ("no button named " + name.toStdString());
    return *button;
}

void clickNamed (juce::Component& editor, const juce::String& name)
{
    clickNow (buttonNamed (editor, name));
}

juce::StringArray itemsOf (const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (box.getItemText (i));
    return items;
}

// Picks the item with this text as a user would, with a synchronous change message.
void choose (juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
        {
            box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
            return;
        }
    FAIL() << "no item " << text;
}

// Counts change messages of the combo boxes it listens to.
struct ChangeCounter final : juce::ComboBox::Listener
{
    int changes = 0;
    void comboBoxChanged (juce::ComboBox*) override { ++changes; }
};

// Counts how often the area it covers is painted.
struct PaintProbe final : juce::Component
{
    int paints = 0;
    PaintProbe() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override { ++paints; }
};

tavo::melody::MidiCandidate melodyCandidate (const juce::String& id, int notes)
{
    std::vector<ClipEvent> events;
    for (int i = 0; i < notes; ++i)
    {
        const auto pitch = (std::uint8_t) (60 + (i * 7) % 12);
        events.push_back ({ i * 480, { 0x90, pitch, 96 } });
        events.push_back ({ i * 480 + 360, { 0x80, pitch, 0 } });
    }
    tavo::melody::MidiCandidate candidate;
    candidate.id = id;
    candidate.title = "Clip " + id;
    candidate.role = "melody";
    candidate.midi = clipOf (events);
    return candidate;
}

struct Operation
{
    const char* text;
    const char* id;
    std::set<std::string> shown;   // optional intent selectors shown besides operation, prompt and candidates
};

struct Mode
{
    const char* railText;
    std::vector<Operation> operations;
};

// The five modes, their operations in selector order, and the optional intent
// selectors each operation shows.
const std::vector<Mode>& modeTable()
{
    static const std::set<std::string> create { "style", "emotion", "bars", "role", "instrument", "density", "groove", "complexity" };
    static const std::set<std::string> develop { "style", "emotion", "bars", "groove", "variation" };
    static const std::set<std::string> arrange { "style", "emotion", "bars", "instrument", "density", "groove", "complexity" };
    static const std::vector<Mode> modes {
        { "01 创作", { { "从零生成", "generate_from_scratch", create } } },
        { "02 发展", { { "变奏", "vary", develop },
                      { "延展", "extend", develop },
                      { "重配和声", "reharmonize", { "style", "emotion", "bars", "groove", "variation", "role", "instrument" } } } },
        { "03 配器", { { "补贝斯", "generate_bass", arrange },
                      { "补 Pad", "generate_pad", arrange },
                      { "补鼓组", "generate_drums", arrange } } },
        { "04 修整", { { "优化声部", "improve_voicing", { "instrument", "variation" } },
                      { "人性化时值", "humanize_timing", { "groove", "variation" } },
                      { "人性化力度", "humanize_velocity", { "variation" } },
                      { "收紧律动", "tighten_groove", { "groove", "variation" } },
                      { "减少密度", "reduce_density", { "density", "variation" } },
                      { "增加密度", "increase_density", { "density", "variation" } },
                      { "适配音域", "fit_instrument_range", { "instrument", "variation" } },
                      { "清理重叠", "clean_overlaps", { "variation" } } } },
        { "05 表情", { { "添加 CC 表情", "add_cc_expression", { "instrument", "variation" } },
                      { "优化奏法", "improve_articulation", { "instrument", "variation" } } } },
    };
    return modes;
}

class EditorControlsTest : public ::testing::Test
{
protected:
    TavoMelodyAudioProcessor processor;
    std::unique_ptr<TavoMelodyAudioProcessorEditor> editor;

    void SetUp() override
    {
        ASSERT_TRUE (hasXDisplay()) << "needs an X display (the test command starts Xvfb)";
    }

    void TearDown() override { editor.reset(); }

    // Opens the workbench past the guide, with these candidates stored first.
    TavoMelodyAudioProcessorEditor& open (std::vector<tavo::melody::MidiCandidate> candidates = {}, int selected = 0)
    {
        auto state = processor.getUiState();
        state.onboardingSkipped = true;
        processor.setSessionIfRestoreRevisionMatches (state, { std::move (candidates), selected }, sessionOf (processor).revision);
        editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
        showInWindow (*editor);
        EXPECT_TRUE (Access::waitForFirstSessionCheck (*editor));
        editor->stopTimer();   // no periodic refresh between the steps of a test
        return *editor;
    }

    std::set<std::string> shownOptionalSelectors()
    {
        std::set<std::string> shown;
        for (const auto* which : { "style", "emotion", "bars", "role", "instrument", "density", "groove", "complexity", "variation" })
            if (Access::selector (*editor, which).isVisible())
                shown.insert (which);
        return shown;
    }

    int litRailButton()
    {
        int lit = -1;
        for (int i = 0; i < 5; ++i)
            if (buttonNamed (*editor, "ModeButton" + juce::String (i)).getToggleState())
                lit = lit == -1 ? i : 99;
        return lit;
    }

    juce::String keyName (int k)
    {
        const bool black = k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
        return "PianoKey" + juce::String (k) + (black ? "Black" : "White");
    }
};

TEST_F (EditorControlsTest, EveryModeAndOperationStoresItsTextAndBuildsAValidRequest)
{
    auto& e = open ({ melodyCandidate ("a", 8), melodyCandidate ("b", 5) }, 1);
    auto& operation = Access::selector (e, "operation");
    ChangeCounter silentRebuilds;
    operation.addListener (&silentRebuilds);

    for (int mode = 0; mode < (int) modeTable().size(); ++mode)
    {
        const auto& row = modeTable()[(size_t) mode];
        SCOPED_TRACE (row.railText);
        juce::StringArray texts;
        for (const auto& op : row.operations)
            texts.add (utf8 (op.text));

        const int changesBefore = silentRebuilds.changes;
        clickNamed (e, "ModeButton" + juce::String (mode));
        EXPECT_EQ (silentRebuilds.changes, changesBefore) << "the rebuild of the operation list sends no change message";
        EXPECT_EQ (itemsOf (operation), texts);
        EXPECT_EQ (operation.getSelectedId(), 1);
        EXPECT_EQ (Access::status (e), utf8 ("模式：") + utf8 (row.railText) + utf8 (" · 准备就绪"));
        EXPECT_EQ (litRailButton(), mode);
        EXPECT_EQ (processor.getUiState().operation, texts[0]);

        for (const auto& op : row.operations)
        {
            SCOPED_TRACE (op.text);
            choose (operation, utf8 (op.text));
            EXPECT_EQ (processor.getUiState().operation, utf8 (op.text));
            EXPECT_EQ (e.currentOperationId(), op.id);
            EXPECT_EQ (itemsOf (operation), texts);
            EXPECT_EQ (operation.getText(), utf8 (op.text));
            EXPECT_EQ (litRailButton(), mode);
            EXPECT_EQ (shownOptionalSelectors(), op.shown);
            EXPECT_TRUE (operation.isVisible());
            EXPECT_TRUE (Access::prompt (e).isVisible());
            EXPECT_TRUE (Access::selector (e, "candidate").isVisible());

            const auto request = e.buildCurrentGenerationRequest();
            juce::String message;
            EXPECT_TRUE (tavo::melody::validateGenerationRequest (request, &message)) << message;
            EXPECT_EQ (request.operation, op.id);
            const bool fromScratch = juce::String (op.id) == "generate_from_scratch";
            ASSERT_EQ (request.inputClips.size(), fromScratch ? 0u : 1u);
            EXPECT_EQ (request.musicContext.source, fromScratch ? "manual" : "selected-candidate");
            if (! fromScratch)
            {
                EXPECT_EQ (request.inputClips[0].id, "b");   // the selected candidate
            }
        }
    }
    operation.removeListener (&silentRebuilds);

    // Clicking the active mode again goes back to its first operation.
    clickNamed (e, "ModeButton3");
    choose (operation, utf8 ("清理重叠"));
    clickNamed (e, "ModeButton3");
    EXPECT_EQ (operation.getText(), utf8 ("优化声部"));
    EXPECT_EQ (processor.getUiState().operation, utf8 ("优化声部"));
}

TEST_F (EditorControlsTest, TypedOperationTextsFollowTheirKeyPhrases)
{
    auto& e = open();
    auto& operation = Access::selector (e, "operation");

    struct Case
    {
        const char* typed;
        int mode;
        const char* shown;   // what the selector shows afterwards: the text itself when it is one of the mode's items
    };
    const Case cases[] = {
        { "补 Pad", 2, "补 Pad" },
        { "密度", 3, "优化声部" },        // mode 3, but no item of that text
        { "pad", 0, "从零生成" },          // key phrases are case-sensitive
        { "随便写点什么", 0, "从零生成" },
        { "重配和声", 1, "重配和声" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        operation.setText (utf8 (c.typed), juce::sendNotificationSync);
        EXPECT_EQ (litRailButton(), c.mode);
        EXPECT_EQ (operation.getText(), utf8 (c.shown));
        EXPECT_EQ (processor.getUiState().operation, utf8 (c.shown));
    }
}

TEST_F (EditorControlsTest, OnboardingHidesTheIntentControlsAndOneCandidateHidesTheSelector)
{
    auto& e = open ({ melodyCandidate ("only", 4) });
    EXPECT_FALSE (Access::selector (e, "candidate").isVisible());
    EXPECT_TRUE (Access::selector (e, "style").isVisible());

    clickNamed (e, "OnboardingButton");
    ASSERT_TRUE (Access::onboardingVisible (e));
    EXPECT_TRUE (shownOptionalSelectors().empty());
    EXPECT_FALSE (Access::selector (e, "operation").isVisible());
    EXPECT_FALSE (Access::prompt (e).isVisible());
    EXPECT_FALSE (Access::selector (e, "candidate").isVisible());
}

TEST_F (EditorControlsTest, KeysFollowKeyAndScaleAndTheScaleTurnsCustomSilently)
{
    auto& e = open();
    auto& key = Access::selector (e, "key");
    auto& scale = Access::selector (e, "scale");
    ChangeCounter scaleChanges;
    scale.addListener (&scaleChanges);

    // C minor by default; D major lights D E F# G A B C#.
    EXPECT_EQ (litKeys (e), (std::vector<int> { 0, 2, 3, 5, 7, 8, 10 }));
    choose (key, "D");
    choose (scale, utf8 ("大调"));
    EXPECT_EQ (litKeys (e), (std::vector<int> { 1, 2, 4, 6, 7, 9, 11 }));
    EXPECT_EQ (processor.getUiState().allowedPitchClasses, (std::vector<int> { 1, 2, 4, 6, 7, 9, 11 }));
    EXPECT_EQ (processor.getUiState().keyRoot, "D");
    EXPECT_EQ (processor.getUiState().scale, utf8 ("大调"));

    // Turning F on leaves the named scale: the selector shows the custom
    // scale without sending a change message.
    const int before = scaleChanges.changes;
    clickNamed (e, keyName (5));
    EXPECT_EQ (scaleChanges.changes, before);
    EXPECT_EQ (scale.getText(), utf8 ("自定义"));
    EXPECT_EQ (processor.getUiState().scale, utf8 ("自定义"));
    EXPECT_EQ (processor.getUiState().allowedPitchClasses, (std::vector<int> { 1, 2, 4, 5, 6, 7, 9, 11 }));

    // With the custom scale a new key root leaves the keys as they are.
    choose (key, "G");
    EXPECT_EQ (litKeys (e), (std::vector<int> { 1, 2, 4, 5, 6, 7, 9, 11 }));

    // Turning every key off relights the key root's key: never zero keys.
    for (const int k : std::vector<int> { 1, 2, 4, 5, 6, 7, 9, 11 })
        clickNamed (e, keyName (k));
    EXPECT_EQ (litKeys (e), (std::vector<int> { 7 }));
    EXPECT_EQ (processor.getUiState().allowedPitchClasses, (std::vector<int> { 7 }));

    // The chromatic scale lights all twelve; an unknown scale does too and
    // never turns custom.
    choose (scale, utf8 ("半音阶"));
    EXPECT_EQ (litKeys (e).size(), 12u);
    scale.setText (utf8 ("五声音阶"), juce::sendNotificationSync);
    EXPECT_EQ (litKeys (e).size(), 12u);
    clickNamed (e, keyName (3));
    EXPECT_EQ (scale.getText(), utf8 ("五声音阶"));
    EXPECT_EQ (litKeys (e).size(), 11u);
    EXPECT_EQ (processor.getUiState().scale, utf8 ("五声音阶"));

    // A request carries the lit keys and the scale as shown.
    const auto request = e.buildCurrentGenerationRequest();
    juce::String message;
    EXPECT_TRUE (tavo::melody::validateGenerationRequest (request, &message)) << message;
    EXPECT_EQ (request.musicContext.allowedPitchClasses, (std::vector<int> { 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11 }));
    EXPECT_EQ (request.musicContext.keyRoot, "G");
    EXPECT_EQ (request.musicContext.scale, utf8 ("五声音阶"));
    scale.removeListener (&scaleChanges);
}

TEST_F (EditorControlsTest, SeedLockIsStoredAndSentUnchanged)
{
    auto& e = open();
    const auto derived = e.buildCurrentGenerationRequest();
    EXPECT_EQ (e.buildCurrentGenerationRequest().seed, derived.seed) << "unchanged settings derive the same seed";

    clickNamed (e, "SeedButton");
    const int seed = processor.getUiState().generationSeed;
    EXPECT_GE (seed, 1);
    EXPECT_LE (seed, 2147483646);
    EXPECT_EQ (buttonNamed (e, "SeedButton").getButtonText(), utf8 ("种子 ") + juce::String (seed));
    EXPECT_EQ (Access::status (e), utf8 ("已锁定生成种子 ") + juce::String (seed) + utf8 (" · 相同设置将请求可复现结果"));
    EXPECT_EQ (buttonNamed (e, "SeedButton").getTooltip(),
               utf8 ("已锁定生成种子：相同设置与素材将请求可复现的结果。点击恢复自动种子。"));
    const auto locked = e.buildCurrentGenerationRequest();
    EXPECT_EQ (locked.seed, seed);
    EXPECT_TRUE (tavo::melody::validateGenerationRequest (locked, nullptr));

    clickNamed (e, "SeedButton");
    EXPECT_EQ (processor.getUiState().generationSeed, 0);
    EXPECT_EQ (buttonNamed (e, "SeedButton").getButtonText(), utf8 ("种子 自动"));
    EXPECT_EQ (Access::status (e), utf8 ("已恢复自动种子 · 由当前设置与素材推导"));
    EXPECT_EQ (e.buildCurrentGenerationRequest().seed, derived.seed);
}

TEST_F (EditorControlsTest, SelectorsPromptAndHostTimingReachTheRequest)
{
    auto& e = open ({ melodyCandidate ("a", 8), melodyCandidate ("b", 12) }, 1);
    clickNamed (e, "ModeButton1");
    choose (Access::selector (e, "operation"), utf8 ("延展"));
    choose (Access::selector (e, "style"), utf8 ("电子"));
    choose (Access::selector (e, "emotion"), utf8 ("明亮"));
    choose (Access::selector (e, "bars"), "2");
    choose (Access::selector (e, "groove"), utf8 ("摇摆"));
    choose (Access::selector (e, "variation"), utf8 ("大胆"));
    choose (Access::selector (e, "modelTier"), "Zentra");
    Access::prompt (e).setText (utf8 ("  更暗一些 \n"), true);
    pumpPendingMessages();   // a text editor posts its change message

    const auto stored = processor.getUiState();
    EXPECT_EQ (stored.style, utf8 ("电子"));
    EXPECT_EQ (stored.emotion, utf8 ("明亮"));
    EXPECT_EQ (stored.bars, "2");
    EXPECT_EQ (stored.groove, utf8 ("摇摆"));
    EXPECT_EQ (stored.variationAmount, utf8 ("大胆"));
    EXPECT_EQ (stored.modelTier, "Zentra");
    EXPECT_EQ (stored.prompt, utf8 ("  更暗一些 \n"));

    const auto request = e.buildCurrentGenerationRequest();
    juce::String message;
    EXPECT_TRUE (tavo::melody::validateGenerationRequest (request, &message)) << message;
    EXPECT_EQ (request.operation, "extend");
    EXPECT_EQ (request.userIntent.styles, juce::StringArray (utf8 ("电子")));
    EXPECT_EQ (request.userIntent.emotions, juce::StringArray (utf8 ("明亮")));
    EXPECT_EQ (request.userIntent.groove, utf8 ("摇摆"));
    EXPECT_DOUBLE_EQ (request.userIntent.variationAmount, 0.78);
    EXPECT_DOUBLE_EQ (request.userIntent.complexity, 0.5);
    EXPECT_EQ (request.userIntent.prompt, utf8 ("更暗一些"));
    EXPECT_EQ (request.hostContext.loopBars, 2);
    ASSERT_EQ (request.inputClips.size(), 1u);
    EXPECT_EQ (request.inputClips[0].id, "b");
    EXPECT_EQ (request.inputClips[0].bars, 2);           // twelve eighth notes: two 4/4 bars
    EXPECT_EQ (request.outputSpec.bars, 4);              // an extension is at least twice the clip
    EXPECT_TRUE (request.requestId.startsWith ("tavo-melody-"));
    EXPECT_EQ (request.hostContext.bpm, processor.getHostBpm());
    EXPECT_EQ (request.hostContext.timeSigNumerator, processor.getHostTimeSigNumerator());
    EXPECT_EQ (request.hostContext.timeSigDenominator, processor.getHostTimeSigDenominator());
}

TEST_F (EditorControlsTest, ChangesAfterAHostRestoreAreRefusedUntilTheEditorHasReadItBack)
{
    auto& e = open();
    TavoMelodyAudioProcessor other;
    auto restored = other.getUiState();
    restored.style = utf8 ("嘻哈");
    restored.onboardingSkipped = true;
    other.setUiState (restored);
    // A host restores from its own thread: the change message is still on its way.
    const auto block = savedStateOf (other);
    std::thread ([&] { restore (processor, block); }).join();

    clickNamed (e, "ModeButton4");
    clickNamed (e, keyName (1));
    clickNamed (e, "SeedButton");
    choose (Access::selector (e, "density"), utf8 ("密集"));
    const auto refused = processor.getUiState();
    EXPECT_EQ (refused.operation, utf8 ("从零生成"));
    EXPECT_EQ (refused.style, utf8 ("嘻哈"));
    EXPECT_EQ (refused.generationSeed, 0);
    EXPECT_EQ (refused.density, utf8 ("稀疏"));

    pumpPendingMessages();   // the editor reads the restored settings
    EXPECT_EQ (Access::selector (e, "style").getText(), utf8 ("嘻哈"));
    clickNamed (e, "ModeButton4");
    EXPECT_EQ (processor.getUiState().operation, utf8 ("添加 CC 表情"));
    EXPECT_EQ (processor.getUiState().style, utf8 ("嘻哈"));
}

// Key, scale and candidate changes show on the source card as well as beside
// the keys and on the stage, so they repaint the card too.
TEST_F (EditorControlsTest, KeyScaleAndSelectionChangesRepaintTheSourceCard)
{
    auto& e = open ({ melodyCandidate ("a", 4), melodyCandidate ("b", 6) }, 0);
    PaintProbe probe;
    const auto card = tavo::melody::detail::layoutEditor (e.getLocalBounds()).contextLower;
    ASSERT_FALSE (card.isEmpty());
    probe.setBounds (card.reduced (4));
    e.addAndMakeVisible (probe);
    pumpMessagesUntil ([&] { return probe.paints > 0; }, std::chrono::seconds (20));
    pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (300));   // let earlier repaints settle

    const std::function<void()> changes[] = {
        [&] { choose (Access::selector (e, "key"), "E"); },
        [&] { choose (Access::selector (e, "scale"), utf8 ("多利亚")); },
        [&] { clickNamed (e, keyName (1)); },   // the scale turns custom
        [&] {
            auto* candidates = dynamic_cast<juce::ComboBox*> (childNamed (e, "CandidateBrowser"));
            ASSERT_NE (candidates, nullptr);
            choose (*candidates, candidates->getItemText (1));
        },
    };
    for (size_t i = 0; i < std::size (changes); ++i)
    {
        SCOPED_TRACE (i);
        probe.paints = 0;
        changes[i]();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return probe.paints > 0; }, std::chrono::seconds (20)));
    }
    e.removeChildComponent (&probe);
}

// The workbench after a mode click, an operation choice and a key click,
// rendered to a PNG in the build folder: the shown selectors are laid out
// side by side without overlap, and the lit rail button is drawn unlike the
// others.
TEST_F (EditorControlsTest, ModeOperationAndKeysRenderAsLaidOut)
{
    auto& e = open ({ melodyCandidate ("a", 8), melodyCandidate ("b", 12) }, 1);
    clickNamed (e, "ModeButton3");
    choose (Access::selector (e, "operation"), utf8 ("人性化时值"));
    choose (Access::selector (e, "key"), "D");
    choose (Access::selector (e, "scale"), utf8 ("大调"));
    clickNamed (e, keyName (5));

    std::vector<juce::Rectangle<int>> shown;
    for (const auto* which : { "operation", "groove", "variation" })
    {
        const auto bounds = Access::selector (e, which).getBounds();
        EXPECT_FALSE (bounds.isEmpty()) << which;
        for (const auto& other : shown)
            EXPECT_FALSE (bounds.intersects (other)) << which;
        shown.push_back (bounds);
    }

    const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    const auto file = juce::File (TAVO_EDITOR_SCREENSHOT_DIR).getChildFile ("editor-controls-trim-mode.png");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    const auto centreOf = [&] (const juce::String& name) { return buttonNamed (e, name).getBounds().getCentre(); };
    const auto lit = image.getPixelAt (centreOf ("ModeButton3").x - 20, centreOf ("ModeButton3").y);
    const auto unlit = image.getPixelAt (centreOf ("ModeButton0").x - 20, centreOf ("ModeButton0").y);
    EXPECT_NE (lit.toDisplayString (false), unlit.toDisplayString (false));
    const auto keyOn = image.getPixelAt (centreOf (keyName (5)).x, centreOf (keyName (5)).y + 6);
    const auto keyOff = image.getPixelAt (centreOf (keyName (0)).x, centreOf (keyName (0)).y + 6);
    EXPECT_NE (keyOn.toDisplayString (false), keyOff.toDisplayString (false));
}
} // namespace
