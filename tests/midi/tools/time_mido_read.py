#!/usr/bin/python3
"""Prints the mean time in milliseconds python3-mido takes to read a MIDI file
(after one warm-up read), for comparison with the importer's benchmark.

Run: /usr/bin/python3 time_mido_read.py FILE REPEATS
"""

import sys
import time

import mido


def main():
    path, repeats = sys.argv[1], int(sys.argv[2])
    mido.MidiFile(path)
    started = time.perf_counter()
    for _ in range(repeats):
        mido.MidiFile(path)
    print("%.3f" % ((time.perf_counter() - started) * 1000.0 / repeats))


if __name__ == "__main__":
    main()
