// A test that CTest runs with a shard of its own (RESOURCE_GROUPS shard:1,
// the shards being the sets of private services that scripts/with-services
// --shards started) takes that shard's environment before anything else in
// the process runs: its X display, its audio server and its sink, which its
// own children inherit too. Run any other way, the test keeps the
// environment it was given.
//
// A test that ends or stops the shard's audio server starts it again
// before it ends; one that crashed meanwhile (the test server's own
// fault, as pipewire-pulse now and then segfaults) is started again here,
// with a note, so that it fails one test rather than every later one of
// the shard.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/audio_server.h"

namespace {

// CTest describes the shard it gave as "id:<id>,slots:1".
std::string shard_id(const std::string& allocation) {
    const std::string key = "id:";
    if (allocation.rfind(key, 0) != 0) return "";
    return allocation.substr(key.size(), allocation.find(',') - key.size());
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "shard environment: %s\n", what.c_str());
    std::_Exit(2);
}

void take_shard_environment() {
    const char* count = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
    if (count == nullptr) return;
    // Read before the loop: setenv may move the environment getenv points into.
    const int groups = std::atoi(count);
    for (int group = 0; group < groups; ++group) {
        const std::string name = "CTEST_RESOURCE_GROUP_" + std::to_string(group);
        const char* type = std::getenv(name.c_str());
        if (type == nullptr || std::string(type) != "shard") continue;
        const char* allocation = std::getenv((name + "_SHARD").c_str());
        const std::string id = shard_id(allocation != nullptr ? allocation : "");
        const char* shards = std::getenv("WATERFALL_SHARDS");
        if (id.empty() || shards == nullptr)
            fail(
                "CTest gave a shard, but not which one, or WATERFALL_SHARDS is not set "
                "(run the tests through scripts/test or scripts/with-services --shards)");
        const std::string path = std::string(shards) + "/" + id + "/env";
        std::ifstream env(path);
        if (!env) fail("cannot read " + path);
        for (std::string line; std::getline(env, line);) {
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos || equals == 0) fail("malformed line in " + path);
            setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
        }
    }
}

// Runs the restart script itself: the test support's own restart also
// restarts the sink paces, whose list may not be constructed yet here.
void revive_audio_server() {
    const char* restart = std::getenv("WATERFALL_AUDIO_RESTART");
    if (restart == nullptr || !audio_test::server_gone()) return;
    std::fprintf(stderr,
                 "shard environment: the shard's audio server (pid %d) had ended without a "
                 "restart; starting it again\n",
                 static_cast<int>(audio_test::server_pid()));
    if (std::system((std::string(restart) + " >/dev/null").c_str()) != 0)
        fail("the audio server did not start again");
}

// Before main, and so before any thread that could read the environment.
const bool taken = (take_shard_environment(), revive_audio_server(), true);

}  // namespace
