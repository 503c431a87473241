// Tone files, temporary folders, a small tmpfs and the program's files read back.
#include "tests/support/media_files.h"

#include <fcntl.h>
#include <png.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>

namespace test_support {

namespace {

// What the namespace's child reports: the step that failed and its errno, or
// NAMESPACE_MOUNTED.
enum namespace_step { NAMESPACE_MOUNTED, UNSHARE, SETGROUPS, UID_MAP, GID_MAP, MOUNT };
// Plain data sent as raw bytes through the pipe, which works because both ends are the same
// program. It is small enough for a pipe to take in one piece, so the parent gets a whole report
// or none.
struct namespace_report {
    namespace_step step;
    int error;
};
// Indexed by namespace_step, so the two must keep the same order; the empty first entry stands for
// NAMESPACE_MOUNTED, which is no failure.
const char* const STEP_NAMES[] = {"", "unshare", "setgroups", "uid_map", "gid_map", "mount"};

// Writes `text` to a file of /proc/self; 0 or the errno. Async-signal-safe.
int write_proc_file(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // The text goes out in a single write because the kernel takes an id map whole, in one call,
    // and only once per namespace.
    const auto length = static_cast<ssize_t>(std::strlen(text));
    const int error = write(fd, text, static_cast<std::size_t>(length)) == length ? 0 : errno;
    close(fd);
    return error;
}

// The kernel's settings that forbid unprivileged user namespaces, where one
// does: "kernel.unprivileged_userns_clone is 0" and the like.
std::string userns_settings() {
    struct setting {
        const char* file;
        const char* name;
        const char* forbids;
    };
    const setting SETTINGS[] = {
        {"/proc/sys/kernel/unprivileged_userns_clone", "kernel.unprivileged_userns_clone", "0"},
        {"/proc/sys/user/max_user_namespaces", "user.max_user_namespaces", "0"},
        {"/proc/sys/kernel/apparmor_restrict_unprivileged_userns",
         "kernel.apparmor_restrict_unprivileged_userns", "1"},
    };
    std::string found;
    // A setting whose file does not exist on this kernel fails to read and is passed over. With
    // the first two both at 0 the result is "kernel.unprivileged_userns_clone is 0,
    // user.max_user_namespaces is 0"; with none forbidding, it is empty.
    for (const setting& s : SETTINGS) {
        std::ifstream in(s.file);
        std::string value;
        if (in >> value && value == s.forbids)
            found += std::string(found.empty() ? "" : ", ") + s.name + " is " + value;
    }
    return found;
}

}  // namespace

SmallTmpfs::SmallTmpfs(int kilobytes, bool read_only) : kilobytes_(kilobytes) {
    // For 64 kilobytes this gives "size=64k,mode=0777"; the mode lets users other than the one who
    // mounts it create files there.
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
    const unsigned long flags = read_only ? MS_RDONLY : 0;
    if (mount("waterfall-test", folder_.path().c_str(), "tmpfs", flags, options.c_str()) == 0) {
        mounted_ = true;
        path_ = folder_.path();
        return;
    }
    // Copied at once, since the calls in mount_in_namespace overwrite errno.
    const std::string as_is = std::strerror(errno);
    const std::string refused = mount_in_namespace(options, flags);
    mounted_ = refused.empty();
    if (!mounted_)
        why_ = "cannot mount a tmpfs here (mount: " + as_is +
               "), nor in a user namespace of its own (" + refused + ")";
}

// Forks a child that mounts the tmpfs in its own namespaces, reports through a pipe and then
// sleeps to keep the mount alive. On success holder_ and path_ are set; on failure the child has
// been reaped and both stay as they were.
std::string SmallTmpfs::mount_in_namespace(const std::string& options, unsigned long flags) {
    // Everything the child uses is made before it forks: after a fork of a
    // process with threads, the child may only make system calls.
    const std::string uid_map = "0 " + std::to_string(geteuid()) + " 1";
    // A map reads "inside outside count": "0 1000 1" makes user 1000 appear as 0 in the namespace.
    // The ids are read here because after unshare, with no map yet, the child would see only the
    // overflow id.
    const std::string gid_map = "0 " + std::to_string(getegid()) + " 1";
    const char* folder = folder_.path().c_str();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    // Taken before the fork so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return std::string("fork: ") + std::strerror(errno);
    }
    if (child == 0) {
        // It holds nothing of the test's but the report's end, and ends
        // with the test however the test ends.
        if (report[1] != 3) {
            // The report's end gets a fixed number, so that the two ranges closed next cover every
            // other descriptor, wherever the pipe's ends happened to land.
            dup2(report[1], 3);
        }
        close_range(0, 2, 0);
        close_range(4, ~0U, 0);
        // The kernel sends this signal when the thread that forked ends, not only the whole
        // process, so the object must be made on a thread that outlives its use.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the signal would never come; the changed
        // parent id reveals that case.
        if (getppid() != parent) _exit(1);
        // Does not return, so each step below runs only if those before it succeeded. It uses
        // _exit because exit would run the test's exit handlers and flush its copied stdio buffers
        // a second time.
        auto fail = [](namespace_step step, int error) {
            const namespace_report failed{step, error};
            (void)!write(3, &failed, sizeof failed);
            _exit(1);
        };
        // Asked for together, the user namespace is made first and gives the child the privilege
        // that a new mount namespace needs.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail(UNSHARE, errno);
        // Before gid_map, as the kernel asks of a process without privilege;
        // a kernel older than 3.19 has no such file.
        if (int error = write_proc_file("/proc/self/setgroups", "deny");
            error != 0 && error != ENOENT)
            fail(SETGROUPS, error);
        if (int error = write_proc_file("/proc/self/uid_map", uid_map.c_str()); error != 0)
            fail(UID_MAP, error);
        if (int error = write_proc_file("/proc/self/gid_map", gid_map.c_str()); error != 0)
            fail(GID_MAP, error);
        // This mount shows only in the child's mount namespace; in the test's own view the folder
        // stays as it was, hence the path through /proc.
        if (mount("waterfall-test", folder, "tmpfs", flags, options.c_str()) != 0)
            fail(MOUNT, errno);
        const namespace_report mounted{NAMESPACE_MOUNTED, 0};
        (void)!write(3, &mounted, sizeof mounted);
        // Loops because pause returns after a handled signal. Leaving the loop would let the child
        // run on into the rest of the test.
        for (;;) pause();  // until the SIGKILL of the destructor
    }
    // With this copy of the write end closed, the read below returns 0 if the child dies without
    // reporting, instead of blocking.
    close(report[1]);
    namespace_report got{};
    ssize_t n = 0;
    do {
        n = read(report[0], &got, sizeof got);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof got) && got.step == NAMESPACE_MOUNTED) {
        holder_ = child;
        // Child 4321 and folder /tmp/a give /proc/4321/root/tmp/a, so the folder's path has to be
        // absolute. The path works only while the child lives.
        path_ = "/proc/" + std::to_string(child) + "/root" + folder_.path();
        return "";
    }
    // The child may have exited already, but until waitpid reaps it its process id cannot be
    // reused, so the signal can reach no other process.
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof got)) return "its process ended without a word";
    std::string refused = std::string(STEP_NAMES[got.step]) + ": " + std::strerror(got.error);
    // Only a refused unshare or a lack of permission can point to the kernel's settings; other
    // errors, such as a bad mount option, are reported alone.
    if (got.step == UNSHARE || got.error == EPERM) {
        const std::string settings = userns_settings();
        refused += settings.empty() ? "; the kernel forbids it here, or this is a chroot"
                                    : "; " + settings;
    }
    return refused;
}

// holder_ is tested first because mounted_ is true for both kinds of mount, and only the one made
// in place can be unmounted from here. MNT_DETACH works even while a file on it is open. folder_
// is destroyed after this body, once the mount is gone.
SmallTmpfs::~SmallTmpfs() {
    if (holder_ > 0) {
        // The namespace ends with its one process, and the tmpfs with it.
        kill(holder_, SIGKILL);
        while (waitpid(holder_, nullptr, 0) < 0 && errno == EINTR) {
        }
    } else if (mounted_) {
        umount2(folder_.path().c_str(), MNT_DETACH);
    }
}

void SmallTmpfs::fill(const std::string& name) {
    std::FILE* file = std::fopen((path() + "/" + name).c_str(), "wb");
    if (file == nullptr) return;
    // Never more than the tmpfs holds, and a block: were path() ever not
    // the tmpfs, this would stop there rather than fill a real disk (and the
    // test would find the disk not full).
    const long most = (static_cast<long>(kilobytes_) + 4) * 1024;
    long written = 0;
    std::vector<char> block(4096, 'x');
    while (written < most && std::fwrite(block.data(), 1, block.size(), file) == block.size())
        written += static_cast<long>(block.size());
    // What is left of a block, byte by byte.
    while (written < most && std::fputc('x', file) != EOF && std::fflush(file) == 0) ++written;
    std::fclose(file);
}

std::string write_tone_file(const std::string& path, int format, int rate, int channels, double hz,
                            double amplitude, double seconds, bool all_channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return std::string("cannot write ") + path + ": " + sf_strerror(nullptr);
    // Rounded rather than cut, so that a product falling just under a whole number does not lose a
    // frame; 0.5 s at 44100 Hz gives 22050.
    const auto frames = static_cast<sf_count_t>(std::llround(seconds * rate));
    // Starts as zeros, which is what leaves the other channels silent when all_channels is false.
    std::vector<float> data(static_cast<std::size_t>(frames) * channels, 0.0f);
    for (sf_count_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        // Channels are interleaved: in a stereo file, channel 1 of frame 3 is at index 3 * 2 + 1 =
        // 7.
        for (int c = 0; c < channels; ++c)
            if (c == 0 || all_channels) data[static_cast<std::size_t>(i) * channels + c] = value;
    }
    const sf_count_t wrote = sf_writef_float(file, data.data(), frames);
    sf_close(file);
    return wrote == frames ? "" : "short write to " + path;
}

std::string write_wav(const std::string& path, const std::vector<short>& frames, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return std::string("cannot write ") + path + ": " + sf_strerror(nullptr);
    // With one channel a frame is one sample, so the vector's size is the frame count.
    const auto count = static_cast<sf_count_t>(frames.size());
    const sf_count_t wrote = sf_writef_short(file, frames.data(), count);
    sf_close(file);
    return wrote == count ? "" : "short write to " + path;
}

std::string write_raw_wav(const std::string& path, int tag, int channels, int rate, int bits,
                          const std::vector<unsigned char>& data) {
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        // Lowest byte first, as RIFF stores numbers: 44100 (0xAC44) in four bytes becomes 44 AC 00
        // 00.
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz the byte rate written below
    // is 176400.
    const auto block = static_cast<std::uint32_t>(channels) * static_cast<std::uint32_t>(bits / 8);
    bytes += "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data chunk's header make 36.
    put(static_cast<std::uint32_t>(36 + data.size()), 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(static_cast<std::uint32_t>(tag), 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate) * block, 4);
    put(block, 2);
    put(static_cast<std::uint32_t>(bits), 2);
    bytes += "data";
    put(static_cast<std::uint32_t>(data.size()), 4);
    bytes.append(data.begin(), data.end());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, so that an error in flushing the last bytes also shows in the
    // stream's state.
    out.close();
    return out ? "" : "cannot write " + path;
}

std::vector<unsigned char> float_bytes(const std::vector<float>& samples) {
    std::vector<unsigned char> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());  // little-endian, as WAV is
    return bytes;
}

// Hops from one metadata block to the next until the one flagged as last. The lengths are taken as
// the file states them, and an empty or unreadable file gives 4.
std::size_t flac_header_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without the cast, bytes from 0x80 up could turn negative and spoil the lengths put together
    // from them.
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t at = 4;  // "fLaC"
    for (bool last = false; !last && at + 4 <= bytes.size();) {
        last = (byte(at) & 0x80) != 0;  // each block: a flag, its type, a 24-bit length
        // The stored length excludes the block's own 4-byte header: a single 34-byte block moves
        // `at` from 4 to 42.
        at += 4 +
              ((std::size_t{byte(at + 1)} << 16) | (std::size_t{byte(at + 2)} << 8) | byte(at + 3));
    }
    return at;
}

SoundRead read_sound(const std::string& path) {
    SoundRead read;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &read.info);
    if (file == nullptr) {
        read.error = std::string("cannot read ") + path + ": " + sf_strerror(nullptr);
        return read;
    }
    read.frames.resize(static_cast<std::size_t>(read.info.frames) * read.info.channels);
    // Counts frames, not samples. After a short read the vector keeps its full size with zeros at
    // the end, so check `error` before using it.
    const sf_count_t got = sf_readf_short(file, read.frames.data(), read.info.frames);
    sf_close(file);
    if (got != read.info.frames) read.error = "short read of " + path;
    return read;
}

PictureRead read_png(const std::string& path) {
    PictureRead read;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        read.error = std::string("cannot read ") + path + ": " + image.message;
        return read;
    }
    // Set between the two read calls: libpng then converts grey, palette or alpha images to 8-bit
    // RGB. PNG_IMAGE_SIZE depends on it too, giving 640 * 480 * 3 = 921600 bytes for a 640 by 480
    // picture.
    image.format = PNG_FORMAT_RGB;
    read.width = static_cast<int>(image.width);
    read.height = static_cast<int>(image.height);
    read.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, read.rgb.data(), 0, nullptr))
        read.error = std::string("cannot read ") + path + ": " + image.message;
    return read;
}

// Splits at every comma, with no regard for quotes. "a,,b" gives three cells, the middle one
// empty, while "a,b," gives two; an empty line gives a row without cells, and a file that cannot
// be opened gives no rows.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream cells_in(line);
        std::string cell;
        while (std::getline(cells_in, cell, ',')) cells.push_back(cell);
        lines.push_back(cells);
    }
    return lines;
}

}  // namespace test_support
