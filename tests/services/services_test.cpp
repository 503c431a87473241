// The private audio servers of the test command open none of the machine's
// devices: on a desktop with sound cards, Bluetooth headsets and cameras,
// the tests play into their own null sinks and nothing else. Checked on
// every shard of the run, from outside (the shards' folders are in
// $WATERFALL_SHARDS): the server's processes have loaded no device
// monitor or device module, and PipeWire's graph holds the shard's own
// null sink and no device at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a server loads to open devices: PipeWire's SPA plugins for ALSA
// cards, Bluetooth, V4L2 and libcamera (WirePlumber's monitors load them),
// and PulseAudio's modules for cards, their detection and Bluetooth. (A
// JACK bridge that waits for a JACK server on the session bus, as PipeWire
// 1.4 loads, opens nothing: the shard's bus is its own.)
constexpr std::array DEVICE_LIBRARIES = {
    "libspa-alsa",        "libspa-bluez5", "libspa-v4l2",       "libspa-libcamera", "module-alsa-",
    "module-udev-detect", "module-detect", "module-bluetooth-", "module-bluez",
};

using Environment = std::map<std::string, std::string>;

Environment read_environment(const fs::path& file) {
    Environment env;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return env;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Process {
    std::string pid, name;
};

// The processes whose environment holds `entry` (NAME=VALUE): a shard's
// services all have its runtime folder.
std::vector<Process> processes_with(const std::string& entry) {
    std::vector<Process> found;
    for (const auto& dir : fs::directory_iterator("/proc")) {
        const std::string pid = dir.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environ = read_all(dir.path() / "environ");
        std::string wanted(1, '\0');
        wanted += entry;
        wanted += '\0';
        if ((std::string(1, '\0') + environ).find(wanted) == std::string::npos) continue;
        std::string name = read_all(dir.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        found.push_back({pid, name});
    }
    return found;
}

std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0;)
        out.append(buffer.data(), n);
    pclose(p);
    return out;
}

struct Shard {
    std::string id;
    Environment env;
};

std::vector<Shard> every_shard() {
    std::vector<Shard> shards;
    const char* top = std::getenv("WATERFALL_SHARDS");
    if (top == nullptr) return shards;
    for (const auto& dir : fs::directory_iterator(top))
        if (fs::exists(dir.path() / "env"))
            shards.push_back({dir.path().filename(), read_environment(dir.path() / "env")});
    return shards;
}

TEST(TestServices, TheAudioServersOpenNoDeviceOfTheMachine) {
    const std::vector<Shard> shards = every_shard();
    ASSERT_FALSE(shards.empty())
        << "no shard to look at: run this through scripts/test (scripts/with-services --shards)";
    for (const Shard& shard : shards) {
        SCOPED_TRACE("shard " + shard.id);
        const std::string& server = shard.env.at("WATERFALL_AUDIO_SERVER");
        const std::string& run = shard.env.at("XDG_RUNTIME_DIR");
        // The server's own processes, found by its runtime folder.
        const std::vector<std::string> expected =
            server == "pipewire"
                ? std::vector<std::string>{"pipewire", "wireplumber", "pipewire-pulse"}
                : std::vector<std::string>{"pulseaudio"};
        std::vector<std::string> seen;
        for (const Process& process : processes_with("XDG_RUNTIME_DIR=" + run)) {
            if (std::find(expected.begin(), expected.end(), process.name) == expected.end())
                continue;
            seen.push_back(process.name);
            const std::string maps = read_all("/proc/" + process.pid + "/maps");
            for (const char* library : DEVICE_LIBRARIES)
                EXPECT_EQ(maps.find(library), std::string::npos)
                    << process.name << " (pid " << process.pid << ") has loaded " << library
                    << ": it may open the machine's devices";
        }
        for (const std::string& name : expected)
            EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end())
                << "no " << name << " process of the shard found under " << run;
        if (server != "pipewire") continue;
        // The graph itself: the shard's sink, and not one device (a card, a
        // headset or a camera each shows as a Device object, its nodes
        // under it).
        std::string command = "env PIPEWIRE_RUNTIME_DIR='";
        command += run;
        command += "' XDG_RUNTIME_DIR='";
        command += run;
        command += "' pw-cli ls 2>&1";
        const std::string graph = output_of(command);
        std::string sink = "node.name = \"";
        sink += shard.env.at("WATERFALL_SINK");
        sink += '"';
        EXPECT_NE(graph.find(sink), std::string::npos)
            << "pw-cli ls shows no node of the shard's null sink:\n"
            << graph.substr(0, 2000);
        EXPECT_EQ(graph.find("type PipeWire:Interface:Device/"), std::string::npos)
            << "the shard's graph holds a device:\n"
            << graph;
    }
}

}  // namespace
