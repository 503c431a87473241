// Files the tests of the program's file handling make and read back: tone
// files in any format libsndfile writes, a temporary folder, a small tmpfs
// to fill, and the program's WAV, PNG and CSV files read back.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

#include "tests/support/temp_files.h"

namespace test_support {

// A tmpfs of `kilobytes` on a folder of its own, read-only when asked,
// gone at the end. Root mounts it in place. Anyone else mounts it in a user
// and mount namespace of a child process of its own, which holds it until
// the end: path() is then that folder as the child sees it,
// /proc/<child>/root/<folder>, which this process and the programs it starts
// read and write as any folder. mounted() is false where neither may mount
// (a kernel that forbids unprivileged user namespaces, a chroot): `why`
// says what refused it.
class SmallTmpfs {
public:
    SmallTmpfs(int kilobytes, bool read_only);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }
    // Fills it with one file until a write fails: the disk is full. It
    // writes no more than the tmpfs's size.
    void fill(const std::string& name);

private:
    // Mounts it in a namespace of a child of its own; empty on success, else
    // what refused it.
    std::string mount_in_namespace(const std::string& options, unsigned long flags);

    int kilobytes_;
    TempFolder folder_;
    std::string path_;
    int holder_ = -1;  // the child that holds the namespace, or -1
    bool mounted_ = false;
    std::string why_;
};

// Writes `seconds` of a sine of `hz` at `amplitude` (of full scale) into
// channel 0 of a file of `channels` channels at `rate` Hz in `format`
// (SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ...);
// the other channels silent, or carrying the same sine when
// `all_channels`. Empty on success, else what failed.
std::string write_tone_file(const std::string& path, int format, int rate, int channels, double hz,
                            double amplitude, double seconds, bool all_channels = false);
// Writes the given 16-bit frames as a mono WAV file at `rate`.
std::string write_wav(const std::string& path, const std::vector<short>& frames, int rate);

// Writes a WAV file as a program that makes its own headers might: a format
// chunk of format tag `tag` (1 integer PCM, 3 IEEE float) saying `channels`
// channels of `bits`-bit samples at `rate` Hz, then `data` as the data chunk,
// whatever the header says of it. Empty on success, else what failed.
std::string write_raw_wav(const std::string& path, int tag, int channels, int rate, int bits,
                          const std::vector<unsigned char>& data);
// The bytes of `samples` as a float WAV file's data chunk holds them.
std::vector<unsigned char> float_bytes(const std::vector<float>& samples);

// The size of the FLAC file's header (its marker and metadata blocks): where
// its first frame begins.
std::size_t flac_header_size(const std::string& path);

// A sound file's frames as 16-bit values, channels interleaved, and its
// properties; `error` set when it could not be read.
struct SoundRead {
    std::string error;
    SF_INFO info{};
    std::vector<short> frames;
};
SoundRead read_sound(const std::string& path);

// A PNG file's RGB pixels, rows from the top; `error` set when it could not
// be read.
struct PictureRead {
    std::string error;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};
PictureRead read_png(const std::string& path);

// A CSV file's cells, line by line.
std::vector<std::vector<std::string>> read_csv(const std::string& path);

}  // namespace test_support
