// The command line's sound file as the take.
#include "app/take_file.h"

#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "app/title.h"
#include "media/media.h"
#include "sound/sound.h"

// Keeps one second of the command line's file in file_frames and hands it to write_take as the
// take. At start-up read_take_file fills the buffer and file_found, and use_take_file puts them
// into the sample once the sound is set up; step_take_file later does both in one go for another
// offset. put_take_file builds the title note and the notices from take_offset and file_found, so
// both must already describe the frames in the buffer when it runs.
int take_source = NO_TAKE;

namespace {

// The file's second, read before the sound set-up.
short file_frames[SAMPLE_FRAMES];
media_sound file_found{0, 0.0, 0};

}  // namespace

void read_take_file() {
    if (take_file == nullptr) return;
    char reason[MEDIA_REASON_SIZE];
    if (!media_read_sound(take_file, take_offset, MIX_RATE, file_frames, SAMPLE_FRAMES, &file_found,
                          reason, sizeof reason)) {
        char line[512 + MEDIA_REASON_SIZE];
        std::snprintf(line, sizeof line, "waterfall: %.400s: %s", take_file, reason);
        usage_error(line);
    }
}

namespace {

// The file's second read last, into the sample, the title and the user's
// lines.
bool put_take_file() {
    // Source and title change only after write_take has accepted the frames, so a refusal leaves
    // the earlier take named.
    if (!write_take(file_frames)) return false;
    take_source = FILE_TAKE;
    const char* base = std::strrchr(take_file, '/');
    // "music/a.wav" is shown as "a.wav"; a path without a slash, or ending in one, is shown whole.
    base = base != nullptr && base[1] != '\0' ? base + 1 : take_file;
    char note[320];
    std::snprintf(note, sizeof note, "%.250s from %.3f s", base, take_offset);
    set_title_note(note);
    if (file_found.frames_from_file < SAMPLE_FRAMES) {
        char line[600];
        std::snprintf(line, sizeof line,
                      "waterfall: %.400s: %.3f s of sound from %.3f s, padded with silence to 1 s",
                      take_file, static_cast<double>(file_found.frames_from_file) / MIX_RATE,
                      take_offset);
        tell_user(line);
    }
    if (file_found.non_numbers > 0) {
        char line[600];
        std::snprintf(
            line, sizeof line,
            "waterfall: %.400s: %d %s, taken as silence (NaN) or full scale (infinity)", take_file,
            file_found.non_numbers,
            file_found.non_numbers == 1 ? "sample is not a number" : "samples are not numbers");
        tell_user(line);
    }
    return true;
}

}  // namespace

void use_take_file() {
    if (take_file != nullptr) put_take_file();
}

bool step_take_file(int seconds) {
    if (take_file == nullptr) return false;
    double offset = take_offset + seconds;
    if (offset < 0.0) offset = 0.0;
    // The file's end is excluded: in 3.5 s of sound, offset 3.0 is read and 4.0 refused. Going
    // back from 0.4 gives 0, and from 0 nothing, as the offset stays equal.
    if (offset >= file_found.file_seconds || offset == take_offset) return false;
    char reason[MEDIA_REASON_SIZE];
    // A local result, so that a failed read leaves file_found and take_offset as they were.
    media_sound found{0, 0.0, 0};
    if (!media_read_sound(take_file, offset, MIX_RATE, file_frames, SAMPLE_FRAMES, &found, reason,
                          sizeof reason)) {
        char line[512 + MEDIA_REASON_SIZE];
        std::snprintf(line, sizeof line, "waterfall: %.400s: %s", take_file, reason);
        tell_user(line);
        return false;
    }
    take_offset = offset;
    file_found = found;
    return put_take_file();
}
