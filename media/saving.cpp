// Saving: the folder, the formats (WAV through libsndfile, PNG through
// libpng, lines of text) made in memory, and one way of putting bytes on
// disk under a name without ever leaving part of a file there.
#include <fcntl.h>
#include <png.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/media.h"
#include "media/reasons.h"

namespace {

using bytes = std::vector<unsigned char>;

using media::fail;

// Builds the whole WAV, PNG or text file in memory first, then passes the bytes to write_file, so
// a failure of format or memory at that stage never touches the disk. Each public media_save
// function runs its counterpart here inside without_exceptions, which turns a thrown exception
// into false with a reason. write_file puts the bytes under a temporary name, and rename_if_free
// gives them their final one. The only state kept between calls is the picture buffer.
std::string join(const char* folder, const char* name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

// Renames `from` to `to` unless `to` exists. Where the file system cannot
// rename so (some network and FUSE ones), a hard link does the same; where
// it has no hard links either (FAT), the name is looked at first.
int rename_if_free(const char* from, const char* to) {
    // The kernel checks for `to` and renames in one step. EINVAL or ENOSYS means that the flag or
    // the call isn't supported here, and only then are the other ways tried; EEXIST goes straight
    // back to the caller.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // link fails with EEXIST when `to` is taken, so it replaces nothing either. Once it succeeds
    // the file has two names, and removing the temporary one completes the rename.
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP) return errno;
    struct stat st = {};
    if (lstat(to, &st) == 0) return EEXIST;
    return rename(from, to) == 0 ? 0 : errno;
}

// Puts `data` into `folder`/`name`, which must not exist: written and
// flushed to the disk under a temporary name beside it (made with the
// user's umask, as any new file), then renamed. On failure nothing is left.
bool write_file(const char* folder, const char* name, const bytes& data, char* reason,
                std::size_t reason_size) {
    const std::string path = join(folder, name);
    std::string temporary;
    int fd = -1;
    // O_EXCL makes open refuse a name already in use, such as one left by an interrupted run, and
    // the next attempt number is tried. Any other error would recur with every number, so it ends
    // the save at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char hidden[512];
        // For "take.wav" in process 4321 the first try is ".take.wav.4321-0.part"; the leading dot
        // hides it from ordinary listings.
        std::snprintf(hidden, sizeof hidden, ".%.400s.%d-%d.part", name, static_cast<int>(getpid()),
                      attempt);
        temporary = join(folder, hidden);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return fail(reason, reason_size, std::strerror(errno));
    }
    if (fd < 0) return fail(reason, reason_size, std::strerror(EEXIST));
    int error = 0;
    // write may take fewer bytes than offered: if 65536 of 100000 go through, the next round
    // offers the remaining 34464 from `done`. A call interrupted by a signal (EINTR) is simply
    // repeated.
    for (std::size_t done = 0; done < data.size() && error == 0;) {
        const ssize_t wrote = write(fd, data.data() + done, data.size() - done);
        if (wrote > 0)
            done += static_cast<std::size_t>(wrote);
        else if (wrote < 0 && errno != EINTR)
            error = errno;
    }
    // Flushing comes before the rename, so the final name isn't given to data the system has yet
    // to put on disk. EINVAL means this kind of file can't be synced, and is not counted as a
    // failure.
    if (error == 0 && fsync(fd) != 0 && errno != EINVAL) error = errno;
    // The descriptor is closed even after an error, and the earlier error is the one reported.
    // close can itself bring news of a delayed write failure, so its result counts too.
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0) error = rename_if_free(temporary.c_str(), path.c_str());
    if (error != 0) {
        // This also runs when the data was written well but the final name was taken. The cause is
        // already held in `error`, so unlink changing errno does no harm.
        unlink(temporary.c_str());
        return fail(reason, reason_size, std::strerror(error));
    }
    return true;
}

// libsndfile's virtual file: the WAV file made in memory.
struct memory_file {
    bytes data;
    // May lie past the end of `data` after a seek; memory_read then returns 0, and memory_write
    // fills the gap with zeros.
    sf_count_t position = 0;
};

sf_count_t memory_length(void* user) {
    return static_cast<sf_count_t>(static_cast<memory_file*>(user)->data.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<memory_file*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    if (whence == SEEK_END) base = static_cast<sf_count_t>(file->data.size());
    // A seek to before the start is refused and leaves the position as it was.
    if (base + offset < 0) return -1;
    file->position = base + offset;
    return file->position;
}

sf_count_t memory_read(void* destination, sf_count_t count, void* user) {
    auto* file = static_cast<memory_file*>(user);
    const auto size = static_cast<sf_count_t>(file->data.size());
    if (file->position >= size) return 0;
    // Cannot go negative, since the test above has returned for a position at or past the end.
    if (count > size - file->position) count = size - file->position;
    std::memcpy(destination, file->data.data() + file->position, static_cast<std::size_t>(count));
    file->position += count;
    return count;
}

sf_count_t memory_write(const void* source, sf_count_t count, void* user) {
    auto* file = static_cast<memory_file*>(user);
    const auto end = static_cast<std::size_t>(file->position + count);
    // No exception through libsndfile: a short write is its failure.
    try {
        // The buffer grows but never shrinks here, so going back to rewrite a header keeps the
        // sound behind it: 44 bytes written at position 0 of a 1044-byte file leave it 1044 bytes
        // long.
        if (end > file->data.size()) file->data.resize(end);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::memcpy(file->data.data() + file->position, source, static_cast<std::size_t>(count));
    file->position += count;
    return count;
}

sf_count_t memory_tell(void* user) { return static_cast<memory_file*>(user)->position; }

// Storage behind media_picture_buffer, kept between calls so that a picture no larger than an
// earlier one needs no new allocation.
std::vector<unsigned char> picture;

// Picks the folder by precedence: `chosen`, the current folder for a terminal, then the user-dirs
// file, the environment and the home folder. It neither creates the folder nor checks that it
// exists.
bool save_folder(const char* chosen, bool in_terminal, char* folder, std::size_t size) {
    std::string found;
    if (chosen != nullptr) {
        found = chosen;
    } else if (in_terminal) {
        char here[4096];
        found = getcwd(here, sizeof here) != nullptr ? here : ".";
    } else {
        const char* home_variable = std::getenv("HOME");
        const std::string home = home_variable != nullptr ? home_variable : "";
        // user-dirs.dirs lines read XDG_PICTURES_DIR="$HOME/Pictures" or
        // XDG_PICTURES_DIR="/absolute/path".
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const std::string dirs =
            (config != nullptr && config[0] == '/' ? std::string(config) : home + "/.config") +
            "/user-dirs.dirs";
        // A missing or unreadable file is no error; `found` stays empty and the next source is
        // tried.
        if (FILE* file = std::fopen(dirs.c_str(), "re"); file != nullptr) {
            char line[4096];
            const char* key = "XDG_PICTURES_DIR=\"";
            while (std::fgets(line, sizeof line, file) != nullptr) {
                if (std::strncmp(line, key, std::strlen(key)) != 0) continue;
                std::string value = line + std::strlen(key);
                // Cutting at the last quote also drops the line break. `$HOME/Pictures"` has its
                // quote at index 14, and with a home of /home/user the value becomes
                // /home/user/Pictures.
                const std::size_t quote = value.rfind('"');
                if (quote == std::string::npos) continue;
                value.resize(quote);
                if (value.rfind("$HOME", 0) == 0) value.replace(0, 5, home);
                // Relative values are ignored, and a later valid line replaces an earlier one.
                if (!value.empty() && value[0] == '/') found = value;
            }
            std::fclose(file);
        }
        if (found.empty())
            if (const char* pictures = std::getenv("XDG_PICTURES_DIR");
                pictures != nullptr && pictures[0] == '/')
                found = pictures;
        if (found.empty()) found = home.empty() ? "/" : home;
    }
    // The terminating null needs room too: a path of 10 characters fits only when `size` is at
    // least 11.
    if (found.size() >= size) return false;
    std::snprintf(folder, size, "%s", found.c_str());
    return true;
}

// The answer may be out of date by the time a file is saved; rename_if_free makes the check that
// decides.
bool name_taken(const char* folder, const char* name) {
    struct stat st = {};
    return lstat(join(folder, name).c_str(), &st) == 0;
}

bool save_wav(const char* folder, const char* name, const short* frames, int count, int rate,
              char* reason, std::size_t reason_size) {
    memory_file file;
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* wav = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (wav == nullptr) return fail(reason, reason_size, sf_strerror(nullptr));
    const sf_count_t wrote = sf_writef_short(wav, frames, count);
    const char* error = wrote == count ? nullptr : sf_strerror(wav);
    // The message is copied because it is asked of `wav`, which sf_close is about to release.
    char text[MEDIA_REASON_SIZE];
    if (error != nullptr) std::snprintf(text, sizeof text, "%s", error);
    // Closing must come before `file.data` is used, because libsndfile completes the WAV header at
    // that point.
    sf_close(wav);
    if (error != nullptr) return fail(reason, reason_size, text);
    return write_file(folder, name, file.data, reason, reason_size);
}

bool save_png(const char* folder, const char* name, const unsigned char* rgb, int width, int height,
              char* reason, std::size_t reason_size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // A negative stride: the first row in memory is the picture's bottom one.
    const png_int_32 stride = -3 * width;
    png_alloc_size_t size = 0;
    // Called without a buffer, libpng only reports the size needed; the second call fills `data`
    // and sets `size` to the bytes written, to which the vector is then trimmed.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb, stride, nullptr))
        return fail(reason, reason_size, image.message);
    bytes data(size);
    if (!png_image_write_to_memory(&image, data.data(), &size, 0, rgb, stride, nullptr))
        return fail(reason, reason_size, image.message);
    data.resize(size);
    return write_file(folder, name, data, reason, reason_size);
}

bool save_lines(const char* folder, const char* name, int lines,
                int (*format_line)(int line, char* buffer, int size), char* reason,
                std::size_t reason_size) {
    bytes data;
    char line[8192];
    for (int i = 0; i < lines; ++i) {
        const int length = format_line(i, line, sizeof line);
        // Covers both the -1 of a formatter that ran out of room and a length that would reach
        // beyond `line`. Nothing is on disk yet, so one bad line means no file at all.
        if (length < 0 || length >= static_cast<int>(sizeof line))
            return fail(reason, reason_size, "a line too long to write");
        data.insert(data.end(), line, line + length);
        data.push_back('\n');
    }
    return write_file(folder, name, data, reason, reason_size);
}

}  // namespace

unsigned char* media_picture_buffer(std::size_t size) {
    try {
        // Growing may move the storage, which is why a pointer from an earlier call must not be
        // kept.
        if (picture.size() < size) picture.resize(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return picture.data();
}

bool media_save_folder(const char* chosen, bool in_terminal, char* folder, std::size_t size) {
    char reason[MEDIA_REASON_SIZE];
    // The reason is discarded, since callers of this function get only true or false.
    return media::without_exceptions(
        reason, sizeof reason, [&] { return save_folder(chosen, in_terminal, folder, size); });
}

bool media_name_taken(const char* folder, const char* name) {
    // Where it cannot be told, the name counts as taken: nothing is written.
    char reason[MEDIA_REASON_SIZE];
    // The body answers "is it free", and an exception also yields false, so the outer negation
    // turns both a taken name and a failed look into true.
    return !media::without_exceptions(reason, sizeof reason,
                                      [&] { return !name_taken(folder, name); });
}

bool media_save_wav(const char* folder, const char* name, const short* frames, int count, int rate,
                    char* reason, std::size_t reason_size) {
    return media::without_exceptions(reason, reason_size, [&] {
        return save_wav(folder, name, frames, count, rate, reason, reason_size);
    });
}

bool media_save_png(const char* folder, const char* name, const unsigned char* rgb, int width,
                    int height, char* reason, std::size_t reason_size) {
    return media::without_exceptions(reason, reason_size, [&] {
        return save_png(folder, name, rgb, width, height, reason, reason_size);
    });
}

bool media_save_lines(const char* folder, const char* name, int lines,
                      int (*format_line)(int line, char* buffer, int size), char* reason,
                      std::size_t reason_size) {
    // This also catches whatever `format_line` throws, so a caller's formatter can't send an
    // exception through this layer.
    return media::without_exceptions(reason, reason_size, [&] {
        return save_lines(folder, name, lines, format_line, reason, reason_size);
    });
}
