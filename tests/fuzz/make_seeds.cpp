// Writes the fuzzer's seed corpus (tests/fuzz/seeds/) into the folder given:
// a fiftieth of a second of a tone in each format and layout the program
// opens, and the headers and samples that once crashed or swamped the
// reader. Run again only to change the corpus.
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/media_files.h"

namespace {

struct tone_seed {
    const char* name;
    int format;
    int rate;
    int channels;
};

const tone_seed TONES[] = {
    {"wav16_44100_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1},
    {"wav16_48000_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2},
    {"wav24_8000_six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 8000, 6},
    {"wav_u8_11025_mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 1},
    {"wav_float_96000_mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 1},
    {"wav_double_22050_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 22050, 2},
    {"flac16_22050_stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 2},
    {"flac24_48000_mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1},
    {"vorbis_44100_stereo.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
    {"vorbis_32000_four.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 32000, 4},
    {"aiff16_44100_mono.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 1},
};

// Headers found in mutated files, each with room for a few frames: 1,024
// channels at 11.29 MHz and at 10 MHz (46 GB for one second), 536,915,012 Hz
// (4 GB), and a rate below what the converter can bring to the program's.
struct header_seed {
    const char* name;
    int channels;
    int rate;
};

const header_seed HEADERS[] = {
    {"header_1024_channels_at_11289600.wav", 1024, 11289600},
    {"header_1024_channels_at_10000000.wav", 1024, 10000000},
    {"header_536915012.wav", 1, 536915012},
    {"header_100.wav", 1, 100},
};

bool report(const std::string& error) {
    if (error.empty()) return true;
    std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    for (const tone_seed& seed : TONES)
        ok &= report(test_support::write_tone_file(folder + "/" + seed.name, seed.format, seed.rate,
                                                   seed.channels, 1005.0, 0.5, 0.02, true));
    for (const header_seed& seed : HEADERS)
        ok &= report(test_support::write_raw_wav(
            folder + "/" + seed.name, 1, seed.channels, seed.rate, 16,
            std::vector<unsigned char>(std::size_t{20} * seed.channels, 0x55)));
    // Samples that are not numbers, at the program's rate and through the
    // converter.
    for (const int rate : {44100, 48000}) {
        std::vector<float> samples(static_cast<std::size_t>(rate) / 50, 0.25f);
        samples[10] = std::numeric_limits<float>::quiet_NaN();
        samples[20] = std::numeric_limits<float>::infinity();
        samples[30] = -std::numeric_limits<float>::infinity();
        samples[40] = std::numeric_limits<float>::max();
        ok &= report(test_support::write_raw_wav(
            folder + "/float_not_numbers_" + std::to_string(rate) + ".wav", 3, 1, rate, 32,
            test_support::float_bytes(samples)));
    }
    // Files that end inside or at their header.
    const std::string flac = folder + "/flac_cut_to_its_header.flac";
    ok &= report(test_support::write_tone_file(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1,
                                               1005.0, 0.5, 1.0));
    std::filesystem::resize_file(flac, test_support::flac_header_size(flac));
    const std::string wav = folder + "/wav_cut_in_its_data_header.wav";
    ok &= report(test_support::write_tone_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                               1005.0, 0.5, 0.05));
    std::filesystem::resize_file(wav, 42);
    return ok ? 0 : 1;
}
