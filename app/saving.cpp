// The w key's three files under one name, written through the media layer,
// and the report of them in the terminal, a notification and the window.
#include "app/saving.h"

#include <GL/glut.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/command_line.h"
#include "app/grid_csv.h"
#include "app/take_file.h"
#include "console/console.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/redisplay.h"
#include "media/media.h"
#include "sound/sound.h"

namespace {

// What the w key reports: a line per file for the terminal and the
// notification, and one line for the window.
char report[4 * 600];
int report_used = 0;

void report_line(const char* text) {
    if (report_used < static_cast<int>(sizeof report))
        report_used += std::snprintf(report + report_used, sizeof report - report_used, "%s%s",
                                     report_used > 0 ? "\n" : "", text);
    std::printf("%s\n", text);
}

void show_status(const char* text) {
    // Cut to the line's room: the window shows no more of it anyway.
    const std::size_t length = std::min(std::strlen(text), sizeof status_line - 1);
    std::memcpy(status_line, text, length);
    status_line[length] = '\0';
    std::fflush(stdout);
    console_notify(NOTICE_SUMMARY, report);
    // The picture as it was, with the line over it.
    redisplay();
}

// The window's picture as presented last, drawn again (as when the window
// is uncovered) and copied before it is presented: into the media layer's
// buffer. Null when no buffer can be had.
const unsigned char* read_picture(int width, int height) {
    unsigned char* pixels = media_picture_buffer(static_cast<std::size_t>(width) * height * 3);
    if (pixels == nullptr) return nullptr;
    copy_next_picture(pixels, width, height);
    redisplay();
    return pixels;
}

short take_frames[SAMPLE_FRAMES];

}  // namespace

void save_files() {
    report_used = 0;
    report[0] = '\0';
    const bool have_take = take_source != NO_TAKE && read_take(take_frames);
    const bool have_grid = playbacks_ended > 0;
    if (!have_take && !have_grid) {
        report_line("nothing to save: no take and no playback yet");
        show_status(report);
        return;
    }
    char folder[4096];
    if (!media_save_folder(save_dir, console_present(), folder, sizeof folder)) {
        report_line("could not save: the folder's name is too long");
        show_status(report);
        return;
    }
    char stem[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stem, sizeof stem, "waterfall-%Y-%m-%d-%H%M%S", &local);

    const char* const extensions[3] = {".wav", ".png", ".csv"};
    const bool wanted[3] = {have_take, have_grid, have_grid};
    char names[3][80];
    const char* slash = folder[0] != '\0' && folder[std::strlen(folder) - 1] == '/' ? "" : "/";
    char line[4096 + 200];
    for (int k = 0; k < 3; ++k) {
        std::snprintf(names[k], sizeof names[k], "%s%s", stem, extensions[k]);
        // Nothing is written over a file, and none of the three is written
        // when one of their names is taken.
        if (wanted[k] && media_name_taken(folder, names[k])) {
            std::snprintf(line, sizeof line, "could not save %s%s%s: File exists", folder, slash,
                          names[k]);
            report_line(line);
            std::snprintf(line, sizeof line, "could not save %s: File exists", names[k]);
            show_status(line);
            return;
        }
    }

    const int width = glutGet(GLUT_WINDOW_WIDTH), height = glutGet(GLUT_WINDOW_HEIGHT);
    const unsigned char* picture = have_grid ? read_picture(width, height) : nullptr;
    char saved[STATUS_LINE_SIZE] = "";
    char failed[STATUS_LINE_SIZE] = "";
    for (int k = 0; k < 3; ++k) {
        if (!wanted[k]) continue;
        char reason[MEDIA_REASON_SIZE] = "";
        bool ok = false;
        if (k == 0)
            ok = media_save_wav(folder, names[k], take_frames, SAMPLE_FRAMES, MIX_RATE, reason,
                                sizeof reason);
        else if (k == 1)
            ok = picture != nullptr &&
                 media_save_png(folder, names[k], picture, width, height, reason, sizeof reason);
        else
            ok = media_save_lines(folder, names[k], grid_csv_lines(), grid_csv_line, reason,
                                  sizeof reason);
        if (k == 1 && picture == nullptr) std::snprintf(reason, sizeof reason, "out of memory");
        if (ok) {
            std::snprintf(line, sizeof line, "saved %s%s%s", folder, slash, names[k]);
            const std::size_t used = std::strlen(saved);
            std::snprintf(saved + used, sizeof saved - used, "%s%s", used == 0 ? "saved " : ", ",
                          used == 0 ? names[k] : extensions[k]);
        } else {
            std::snprintf(line, sizeof line, "could not save %s%s%s: %s", folder, slash, names[k],
                          reason);
            if (failed[0] == '\0')
                std::snprintf(failed, sizeof failed, "could not save %s: %s", names[k], reason);
        }
        report_line(line);
    }
    char window_line[STATUS_LINE_SIZE];
    if (saved[0] != '\0' && failed[0] != '\0')
        std::snprintf(window_line, sizeof window_line, "%s; %s", saved, failed);
    else if (saved[0] != '\0')
        std::snprintf(window_line, sizeof window_line, "%s in %s", saved, folder);
    else
        std::snprintf(window_line, sizeof window_line, "%s", failed);
    show_status(window_line);
}
