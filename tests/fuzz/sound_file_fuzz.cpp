// The sound file reader and its converter on any bytes, as the program calls
// them: the bytes in a memory file, opened by its path.
#include "tests/fuzz/sound_file_fuzz.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "analysis/analysis.h"
#include "media/media.h"

namespace {

// The take, as the program's (app/take_file.cpp).
short frames[SAMPLE_FRAMES];

void check(bool holds) {
    if (!holds) __builtin_trap();
}

// One read from `offset`; what it found, checked against the contract.
bool read_from(const char* path, double offset, media_sound* found) {
    char reason[MEDIA_REASON_SIZE] = "";
    *found = media_sound{-1, -1.0, -1};
    if (!media_read_sound(path, offset, MIX_RATE, frames, SAMPLE_FRAMES, found, reason,
                          sizeof reason)) {
        // One line of a reason.
        check(reason[0] != '\0' && std::strchr(reason, '\n') == nullptr);
        return false;
    }
    check(found->frames_from_file > 0 && found->frames_from_file <= SAMPLE_FRAMES);
    check(found->file_seconds > 0.0 && found->non_numbers >= 0);
    for (int i = found->frames_from_file; i < SAMPLE_FRAMES; ++i) check(frames[i] == 0);
    return true;
}

}  // namespace

void read_as_sound_file(const std::uint8_t* data, std::size_t size) {
    // One memory file for every input, emptied and filled again.
    static const int fd = memfd_create("sound-file-fuzz", MFD_CLOEXEC);
    check(fd >= 0);
    check(ftruncate(fd, 0) == 0);
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        check(wrote > 0);
        done += static_cast<std::size_t>(wrote);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    media_sound found{};
    if (read_from(path, 0.0, &found)) read_from(path, found.file_seconds / 2, &found);
}
