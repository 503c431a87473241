// Tone files, temporary folders, a small tmpfs and the program's files read back.
#include "tests/support/media_files.h"

#include <png.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>

namespace test_support {

SmallTmpfs::SmallTmpfs(int kilobytes, bool read_only) {
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
    if (mount("waterfall-test", folder_.path().c_str(), "tmpfs", read_only ? MS_RDONLY : 0,
              options.c_str()) == 0)
        mounted_ = true;
    else
        why_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) +
               "): the test needs root";
}

SmallTmpfs::~SmallTmpfs() {
    if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
}

void SmallTmpfs::fill(const std::string& name) {
    std::FILE* file = std::fopen((path() + "/" + name).c_str(), "wb");
    if (file == nullptr) return;
    std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    // What is left of a block, byte by byte.
    while (std::fputc('x', file) != EOF && std::fflush(file) == 0) {
    }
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
    const auto frames = static_cast<sf_count_t>(std::llround(seconds * rate));
    std::vector<float> data(static_cast<std::size_t>(frames) * channels, 0.0f);
    for (sf_count_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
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
    const auto count = static_cast<sf_count_t>(frames.size());
    const sf_count_t wrote = sf_writef_short(file, frames.data(), count);
    sf_close(file);
    return wrote == count ? "" : "short write to " + path;
}

std::string write_raw_wav(const std::string& path, int tag, int channels, int rate, int bits,
                          const std::vector<unsigned char>& data) {
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    const auto block = static_cast<std::uint32_t>(channels) * static_cast<std::uint32_t>(bits / 8);
    bytes += "RIFF";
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
    out.close();
    return out ? "" : "cannot write " + path;
}

std::vector<unsigned char> float_bytes(const std::vector<float>& samples) {
    std::vector<unsigned char> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());  // little-endian, as WAV is
    return bytes;
}

std::size_t flac_header_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t at = 4;  // "fLaC"
    for (bool last = false; !last && at + 4 <= bytes.size();) {
        last = (byte(at) & 0x80) != 0;  // each block: a flag, its type, a 24-bit length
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
    image.format = PNG_FORMAT_RGB;
    read.width = static_cast<int>(image.width);
    read.height = static_cast<int>(image.height);
    read.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, read.rgb.data(), 0, nullptr))
        read.error = std::string("cannot read ") + path + ": " + image.message;
    return read;
}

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
