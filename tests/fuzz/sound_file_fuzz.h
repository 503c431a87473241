// One input of the sound file fuzzer: any bytes, read as the program reads
// its FILE.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads `size` bytes at `data` as a sound file, as the program does
// (app/take_file.cpp: its rate, one take's frames): from the start and,
// where it opens, from its middle. Traps where a result
// breaks the reader's contract (media/media.h); the sanitizers report the
// rest.
void read_as_sound_file(const std::uint8_t* data, std::size_t size);
