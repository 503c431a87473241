// Files for the program: a stretch of a sound file read as its take, and the
// take, the window's picture and the captured grid saved as WAV, PNG and
// CSV. Each file is written under a temporary name in its folder and renamed
// to its own once complete, never over a file that exists, so that a name
// either holds the whole file or nothing. Failures come back as false with a
// reason (the system's words for it, "No space left on device", or this
// layer's own), never printed here, and never as an exception.
#pragma once

#include <cstddef>

// Room for any reason these functions give.
constexpr std::size_t MEDIA_REASON_SIZE = 160;

// What media_read_sound found.
struct media_sound {
    int frames_from_file;  // frames of the result that came from the file; the rest is silence
    double file_seconds;   // the whole file's length
    int non_numbers;       // samples read that were not numbers (NaN, infinite)
};

// The sound files media_read_sound reads: rates up to MEDIA_MAX_RATE Hz and
// down to 1/MEDIA_MAX_RATIO of the rate asked for (the most libsamplerate
// converts by), and up to MEDIA_MAX_CHANNELS channels (libsndfile's own
// limit). Reading costs a few blocks of memory whatever the file claims.
constexpr int MEDIA_MAX_RATE = 768000;
constexpr int MEDIA_MAX_RATIO = 256;
constexpr int MEDIA_MAX_CHANNELS = 1024;

// Reads `count` frames at `rate` Hz from the sound file `path` (WAV, FLAC,
// Ogg Vorbis and the other formats of libsndfile, at the rates and channel
// counts above), from `offset` seconds into it: its channels mixed to their
// average, resampled to `rate` where the file has another, as 16-bit values
// (clipped at full scale). It reads only what those frames need, block by
// block. A sample that is not a number counts as silence (NaN) or as full
// scale (infinity, with its sign), and is counted; a finite one beyond a
// million times full scale as a million times full scale. Where the file
// ends first the rest is silence. False, with the reason in one line, when
// it is no readable regular file, no sound file, holds no sound (from
// `offset`), has a rate or channel count it does not read, or `offset` lies
// at or past its end; never an exception.
bool media_read_sound(const char* path, double offset, int rate, short* frames, int count,
                      media_sound* found, char* reason, std::size_t reason_size);

// The folder saved files go to, as an absolute path where one is known:
// `chosen` when not null; otherwise the current folder when `in_terminal`,
// else the desktop's pictures folder (XDG_PICTURES_DIR of the user's
// user-dirs.dirs, or of the environment), or the home folder where none is
// set. False when the result does not fit in `size`.
bool media_save_folder(const char* chosen, bool in_terminal, char* folder, std::size_t size);

// True when `folder`/`name` exists (as anything, a dangling link included).
bool media_name_taken(const char* folder, const char* name);

// Writes `count` frames of one channel at `rate` Hz as a 16-bit WAV file.
bool media_save_wav(const char* folder, const char* name, const short* frames, int count, int rate,
                    char* reason, std::size_t reason_size);

// A buffer of at least `bytes` bytes that this layer keeps for a picture the
// caller fills, valid until the next call; null when it cannot be had.
unsigned char* media_picture_buffer(std::size_t bytes);
// Writes `width` x `height` RGB pixels, 3 bytes each without padding, rows
// from the bottom up (as GL reads them), as a PNG file.
bool media_save_png(const char* folder, const char* name, const unsigned char* rgb, int width,
                    int height, char* reason, std::size_t reason_size);

// Writes a text file of `lines` lines: line i (from 0) is what
// `format_line(i, buffer, size)` puts in the buffer, without its line break;
// it returns the line's length, or -1 when it does not fit.
bool media_save_lines(const char* folder, const char* name, int lines,
                      int (*format_line)(int line, char* buffer, int size), char* reason,
                      std::size_t reason_size);
