/*
 * Builds the GenerationRequest values that the request tests share. defaultGoldenRequest changes
 * only the id and seed of a default request. richGoldenRequest fills nearly every field with
 * awkward text and two clips, and lockedSeedGoldenRequest sets a positive seed with a small
 * intent. Each call builds a fresh value, so tests may edit what they get without affecting one
 * another.
 */
#pragma once

// Requests shared by the request tests. The three golden fixtures mirror the
// ones in golden/make_request_golden.py field for field.

#include "melody/common/Utf8.h"
#include "melody/request/GenerationRequest.h"

namespace tavo::melody::test
{
// Arguments follow the InputClipNote field order: pitch, start tick, duration ticks, velocity,
// channel.
inline InputClipNote sketchNote (int pitch, int start, int duration, int velocity, int channel)
{
    return { pitch, start, duration, velocity, channel };
}

inline GenerationRequest defaultGoldenRequest()
{
    GenerationRequest request;
    request.requestId = "tavo-melody-1700000000000";
    // A default request draws a random seed, so the fixture sets 0 to keep its text form and
    // identity fixed.
    request.seed = 0;
    return request;
}

inline GenerationRequest richGoldenRequest()
{
    GenerationRequest r;
    r.requestId = "tavo-melody-1718000000123";
    // A negative seed, and an operation that is padded and capitalised; the request form copies
    // both unchanged.
    r.seed = -7;
    r.operation = " Vary ";

    r.hostContext.bpm = 96.5;
    r.hostContext.timeSigNumerator = 7;
    r.hostContext.timeSigDenominator = 8;
    r.hostContext.loopBars = 4;
    r.hostContext.projectKeyAvailable = true;
    r.hostContext.projectKeyRoot = "D";
    r.hostContext.projectScale = "dorian";

    r.musicContext.keyRoot = "D";
    r.musicContext.scale = utf8 ("多利亚");
    r.musicContext.source = "dragged-midi";
    r.musicContext.keySource = "dragged-midi-inferred-or-edited";
    // The D dorian pitch classes in interval order from D, as pitchClassesForScale returns them.
    r.musicContext.allowedPitchClasses = { 2, 4, 5, 7, 9, 11, 0 };
    r.musicContext.chordProgression = "Dm7 | G7 | Cmaj7";

    r.userIntent.styles = { "lo-fi", utf8 ("爵士") };
    // The embedded quotes here, the backslash in groove and the tabs and line breaks in the prompt
    // all exercise escaping in the text form.
    r.userIntent.emotions = { utf8 ("温暖"), "say \"hi\"" };
    r.userIntent.role = "melody";
    r.userIntent.instrument = "Electric Piano";
    r.userIntent.density = utf8 ("中等");
    r.userIntent.groove = "swing\\shuffle";
    r.userIntent.complexity = 0.78;
    r.userIntent.variationAmount = 0.25;
    r.userIntent.prompt = utf8 ("写一段旋律，\n带一点\t摇摆 \"感\"\r\n结束");

    InputClipSummary imported;
    imported.id = "import-1";
    imported.contentFingerprint = "0123456789abcdef";
    imported.role = "imported-midi";
    // Padded on purpose. For identity, a non-blank source role replaces role after trimming, while
    // this field itself is kept as written.
    imported.sourceRole = " melody ";
    imported.bars = 2;
    imported.source = "dragged-midi";
    // The summary agrees with the sketch: three notes, lowest 62 and highest 69. The pitch classes
    // are 62 % 12 = 2, 65 % 12 = 5 and 69 % 12 = 9.
    imported.noteCount = 3;
    imported.controllerEvents = 1;
    imported.pitchBendEvents = 1;
    imported.articulationEvents = 1;
    imported.endTick = 3840;
    imported.durationTicks = 3840;
    imported.minNote = 62;
    imported.maxNote = 69;
    imported.pitchClasses = { 2, 5, 9 };
    imported.noteSketch = { sketchNote (62, 0, 480, 100, 1), sketchNote (65, 480, 480, 90, 1), sketchNote (69, 960, 960, 80, 2) };
    imported.controllerSketch = { { 1, 0, 64, 1 } };
    imported.pitchBendSketch = { { 240, 8192, 1 } };
    imported.articulationSketch = { { 0, 480, "legato", 1 } };

    InputClipSummary candidate;
    candidate.id = "cand-2";
    candidate.contentFingerprint = "fedcba9876543210";
    candidate.role = "bass";
    candidate.bars = 1;
    candidate.source = "selected-candidate";
    // Seventy notes against a two-note sketch, so both truncated flags are set below; minNote and
    // maxNote then cover notes outside the sketch.
    candidate.noteCount = 70;
    candidate.controllerEvents = 40;
    candidate.endTick = 1920;
    candidate.durationTicks = 1920;
    candidate.minNote = 36;
    candidate.maxNote = 48;
    candidate.pitchClasses = { 0, 7 };
    candidate.noteSketch = { sketchNote (36, 0, 240, 110, 3), sketchNote (43, 240, 240, 96, 3) };
    candidate.articulationSketch = { { 0, 240, utf8 ("staccato·短"), 3 } };
    candidate.noteSketchTruncated = true;
    candidate.expressionSketchTruncated = true;

    r.inputClips = { imported, candidate };
    r.outputSpec.bars = 4;
    return r;
}

inline GenerationRequest lockedSeedGoldenRequest()
{
    GenerationRequest r;
    r.requestId = "tavo-melody-1719999999999";
    r.seed = 2024061;
    // A positive seed with the scratch operation, so this fixture covers a locked seed with no
    // input clips.
    r.operation = "generate_from_scratch";
    r.hostContext.bpm = 140.0;
    r.userIntent.styles = { "trap" };
    r.userIntent.role = "bass";
    r.userIntent.instrument = "808";
    r.userIntent.density = "sparse";
    r.userIntent.complexity = 0.25;
    return r;
}
} // namespace tavo::melody::test
