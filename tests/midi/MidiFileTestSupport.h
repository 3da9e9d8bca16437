/*
 * Builds Standard MIDI File bytes by hand for the MIDI tests. A Track collects delta-prefixed
 * event bytes exactly as given, so running status and malformed events can be written on purpose.
 * chunk() then adds the end-of-track meta event and an MTrk header with a big-endian length.
 * header() writes the MThd fields and file() joins a header with track chunks. The remaining
 * helpers load and save bytes, convert them to and from hex, and run an external command.
 */
#pragma once

#include "ClipEvents.h"
#include "melody/midi/MidiCandidate.h"
#include "support/TestFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Hand-made Standard MIDI File bytes for the file tests, written byte by byte
// (no JUCE MIDI classes), so the code under test never checks itself.
namespace tavo::melody::test::smf
{
using Bytes = std::vector<std::uint8_t>;

inline void appendVariableLength (Bytes& out, std::uint32_t value)
{
    // Collects 7-bit groups from the lowest up, setting the top bit on each group after the first,
    // then writes them reversed. 200 gives groups 0x48 and 0x81 and comes out as 81 48. Zero gives
    // the single byte 00.
    Bytes reversed { (std::uint8_t) (value & 0x7f) };
    while ((value >>= 7) != 0)
        reversed.push_back ((std::uint8_t) ((value & 0x7f) | 0x80));
    out.insert (out.end(), reversed.rbegin(), reversed.rend());
}

inline void appendBigEndian (Bytes& out, std::uint32_t value, int width)
{
    // Writes width bytes with the most significant first and drops higher bits: 6 at width 4 gives
    // 00 00 00 06. At width 2, values must fit in 16 bits.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out.push_back ((std::uint8_t) ((value >> shift) & 0xff));
}

// One track: events as (delta, raw bytes written as given, running status
// included), closed with FF 2F 00 unless `endOfTrack` is false.
class Track
{
public:
    Track& event (std::uint32_t delta, std::initializer_list<std::uint8_t> bytes)
    {
        return event (delta, Bytes (bytes));
    }

    // Nothing is checked: the bytes go in after the delta exactly as given, including a data byte
    // that relies on running status.
    Track& event (std::uint32_t delta, const Bytes& bytes)
    {
        appendVariableLength (body, delta);
        body.insert (body.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // Writes a meta event: FF, the type, a variable-length size and the raw UTF-8 bytes. The
    // default type 0x01 is a text event.
    Track& text (std::uint32_t delta, const std::string& utf8, std::uint8_t type = 0x01)
    {
        appendVariableLength (body, delta);
        body.push_back (0xff);
        body.push_back (type);
        appendVariableLength (body, (std::uint32_t) utf8.size());
        body.insert (body.end(), utf8.begin(), utf8.end());
        return *this;
    }

    Bytes chunk (bool endOfTrack = true) const
    {
        // Works on a copy of body, so chunk() is const and can be called more than once, for
        // example for the same track twice in one file.
        auto events = body;
        if (endOfTrack)
            events.insert (events.end(), { 0x00, 0xff, 0x2f, 0x00 });

        Bytes out { 'M', 'T', 'r', 'k' };
        appendBigEndian (out, (std::uint32_t) events.size(), 4);
        out.insert (out.end(), events.begin(), events.end());
        return out;
    }

private:
    Bytes body;
};

inline Bytes header (int format, int trackCount, int division)
{
    Bytes out { 'M', 'T', 'h', 'd' };
    // The header length is always written as 6. A longer header has to be patched in the written
    // bytes.
    appendBigEndian (out, 6, 4);
    appendBigEndian (out, (std::uint32_t) format, 2);
    appendBigEndian (out, (std::uint32_t) trackCount, 2);
    // Values are cut to 16 bits, so 40000 tracks and a 0xe728 division go in as given.
    appendBigEndian (out, (std::uint32_t) division, 2);
    return out;
}

inline Bytes file (const std::vector<Track>& tracks, int division = 960, int format = 1)
{
    // Track count comes from tracks.size(); use header() directly to write a count that disagrees
    // with the chunks.
    auto out = header (format, (int) tracks.size(), division);
    for (const auto& track : tracks)
    {
        const auto chunk = track.chunk();
        out.insert (out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

inline Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}

inline Bytes readFile (const juce::File& path)
{
    juce::MemoryBlock block;
    path.loadFileAsData (block);
    return bytesOf (block);
}

inline juce::File writeFile (const juce::File& path, const Bytes& bytes)
{
    path.replaceWithData (bytes.data(), bytes.size());
    return path;
}

inline std::string hexOf (const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : bytes)
    {
        // High nibble first in lowercase, so 0x3c becomes "3c".
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

inline Bytes bytesFromHex (const juce::String& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return bytesOf (block);
}

// Runs a command and waits for it; true when it exits with 0.
inline bool runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command, 0))
        return false;
    // Waits up to 60 seconds. A command that is still running then counts as failed, like a
    // non-zero exit code.
    return process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}
} // namespace tavo::melody::test::smf
