// Recording: its calls, its stop rules and its failed start, against the
// scripted library and console.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "sound/sound.h"
#include "tests/doubles/console/console_double.h"
#include "tests/doubles/fsound/fsound_double.h"
#include "tests/support/child_process.h"

namespace {

using calls = std::vector<std::string>;

const std::string START = "FSOUND_Record_StartSample(sample1,0)";
const std::string WAIT = "sleep_ms(50)";
const std::string POSITION = "FSOUND_Record_GetPosition()";
const std::string CONSOLE = "console_key_waiting()";
const std::string STOP = "FSOUND_Record_Stop()";
const std::string DISCARD = "console_discard_keys()";
const std::string MISSING = "FSOUND_Record_GetMissing()";

// `positions` feeds successive position reads and `keys` successive console checks; `key_then` is
// the answer once `keys` has run out. With keys {false, false, true}, two polls carry on and the
// third ends the recording at 4410, so the scripted 6615 is never read.
struct record_case {
    const char* name;
    std::vector<int> positions;
    std::vector<bool> keys;
    bool key_then;
    calls expected;
};

// GoogleTest finds this by its name and signature and prints the case name in failures instead of
// the struct's raw bytes.
void PrintTo(const record_case& c, std::ostream* os) { *os << c.name; }

// Every recording first discards keys typed before it; a key that cuts it
// short is discarded once it has. After the stop it asks what is missing
// (below), which these cases leave out.
const record_case RECORD_CASES[] = {
    {"full_at_first_poll", {44100}, {}, false, {DISCARD, START, WAIT, POSITION, STOP}},
    {"beyond_full", {50000}, {}, false, {DISCARD, START, WAIT, POSITION, STOP}},
    {"full_with_key_waiting_does_not_ask_console",
     {44100},
     {},
     true,
     {DISCARD, START, WAIT, POSITION, STOP}},
    {"key_waiting_at_first_poll",
     {100},
     {true},
     false,
     {DISCARD, START, WAIT, POSITION, CONSOLE, DISCARD, STOP}},
    {"one_short_then_full",
     {44099, 44100},
     {},
     false,
     {DISCARD, START, WAIT, POSITION, CONSOLE, WAIT, POSITION, STOP}},
    {"key_at_third_poll",
     {0, 2205, 4410, 6615},
     {false, false, true},
     false,
     {DISCARD, START, WAIT, POSITION, CONSOLE, WAIT, POSITION, CONSOLE, WAIT, POSITION, CONSOLE,
      DISCARD, STOP}},
    {"negative_position_is_not_full",
     {-1, 44100},
     {},
     false,
     {DISCARD, START, WAIT, POSITION, CONSOLE, WAIT, POSITION, STOP}},
};

// The doubles and the program's sound state as at start-up, with a sample.
void start_fresh() {
    fsound_double::reset();
    console_double::reset();
    reset_sound_state();
    sample = fsound_double::sample_handle(0);
}

class RecordSample : public ::testing::TestWithParam<record_case> {
protected:
    void SetUp() override { start_fresh(); }
};

TEST_P(RecordSample, CallOrderAndStopRule) {
    const record_case& c = GetParam();
    fsound_double::script().record_positions = c.positions;
    console_double::script().keys = c.keys;
    console_double::script().then = c.key_then;
    record_sample();
    calls expected = c.expected;
    expected.push_back(MISSING);
    EXPECT_EQ(call_log::entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordSample, ::testing::ValuesIn(RECORD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordSample, FullSecondPollsEvery50ms) {
    std::vector<int> positions;
    for (int p = 0; p <= 44100; p += 2205) positions.push_back(p);  // 21 polls
    fsound_double::script().record_positions = positions;
    record_sample();
    EXPECT_EQ(call_log::count(POSITION), 21);
    EXPECT_EQ(call_log::count(WAIT), 21);
    EXPECT_EQ(call_log::count(CONSOLE), 20);
    EXPECT_EQ(console_double::slept_ms(), 21 * 50);
    ASSERT_GE(call_log::entries().size(), 2u);
    EXPECT_EQ(call_log::entries()[0], DISCARD);
    EXPECT_EQ(call_log::entries()[1], START);
    EXPECT_EQ(call_log::count(DISCARD), 1) << "a whole recording leaves later keys alone";
    EXPECT_EQ(call_log::entries().back(), MISSING);
}

// Each recording a key cuts short takes that key away, and the next one
// throws away whatever was typed in between before it starts.
TEST_F(RecordSample, EveryCutRecordingDiscardsItsKey) {
    fsound_double::script().record_positions = {0};
    console_double::script().then = true;
    for (int i = 0; i < 2; ++i) {
        call_log::clear();
        record_sample();
        EXPECT_EQ(call_log::entries(),
                  (calls{DISCARD, START, WAIT, POSITION, CONSOLE, DISCARD, STOP, MISSING}));
    }
}

TEST_F(RecordSample, FailedStartPrintsAndCloses) {
    fsound_double::script().record_start_ok = false;
    fsound_double::script().error = 17;
    // A failed start ends the process, so it runs in a child to keep the test runner alive.
    const child_result r = run_in_child([] { record_sample(); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error!\nRecording not supported on this device\n");
    EXPECT_EQ(r.calls,
              (calls{DISCARD, START, "FSOUND_GetError()",
                     "console_notify(Waterfall|Error!\\nRecording not supported on this device)",
                     "FSOUND_Close()"}));
}

struct missing_case {
    const char* name;
    int missing;  // frames, as the library reports them
    const char* printed;
};

void PrintTo(const missing_case& c, std::ostream* os) { *os << c.name; }

class RecordMissing : public ::testing::TestWithParam<missing_case> {
protected:
    void SetUp() override { start_fresh(); }
};

// A take whose input stopped delivering says how much of it is silence, in
// hundredths of a second rounded up (on the terminal, and as a notification
// for a user without one); a whole take says nothing.
TEST_P(RecordMissing, AnIncompleteTakeSaysHowMuchIsSilence) {
    const missing_case& c = GetParam();
    fsound_double::script().record_positions = {44100};
    fsound_double::script().record_missing = c.missing;
    const child_result r = run_in_child([] { record_sample(); });
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.out, c.printed);
    const std::string line = std::string(c.printed).substr(0, std::string(c.printed).size() - 1);
    calls expected{DISCARD, START, WAIT, POSITION, STOP, MISSING};
    if (c.missing > 0) expected.push_back("console_notify(Waterfall|" + line + ")");
    EXPECT_EQ(r.calls, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordMissing,
    ::testing::Values(
        missing_case{"whole", 0, ""},
        missing_case{"one_frame", 1,
                     "Recording incomplete: the input stopped delivering, the last 0.01 s are "
                     "silence.\n"},
        missing_case{"from_0.3_s_on", 30870,
                     "Recording incomplete: the input stopped delivering, the last 0.70 s are "
                     "silence.\n"},
        missing_case{"all_of_it", 44100,
                     "Recording incomplete: the input stopped delivering, the last 1.00 s are "
                     "silence.\n"}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST_F(RecordSample, NothingAfterShutdown) {
    sound_shut_down = 1;
    // This position would complete a recording at its first poll, so an empty log shows that
    // nothing was attempted, not even the discard.
    fsound_double::script().record_positions = {44100};
    record_sample();
    EXPECT_TRUE(call_log::entries().empty());
}

}  // namespace
