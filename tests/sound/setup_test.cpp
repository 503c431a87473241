// Start-up and the sound error report, against the scripted library.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sound/sound.h"
#include "tests/doubles/console/console_double.h"
#include "tests/doubles/fsound/fsound_double.h"
#include "tests/support/child_process.h"

namespace {

using calls = std::vector<std::string>;

// Runs setup_audio() and fatal_sound_error() in child processes, because their failure paths end
// the process, and checks the printed text, the logged calls and the way the child ended. Each
// start-up case adjusts a freshly reset library script and lists the calls it expects; this list
// is the prefix shared by the cases that get past the version check. The error texts are also
// checked directly, code by code, without a child.
const calls SETTINGS = {"FSOUND_GetVersion()", "FSOUND_SetOutput(2)", "FSOUND_SetDriver(0)",
                        "FSOUND_SetMixer(4)", "FSOUND_Init(44100,64,8)"};

// Takes `head` by value, so appending leaves the shared SETTINGS untouched. A passing case joins
// its 5 entries to 4 of its own and expects 9 in exactly that order.
calls with(calls head, const calls& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

struct setup_case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything; a generic one
    // is instantiated for script_t when it is converted.
    void (*script)(fsound_double::script_t&);
    bool returns;  // false: ends the process with status 0
    std::string out;
    calls expected;
};

void PrintTo(const setup_case& c, std::ostream* os) { *os << c.name; }

// Must stay above VERSION_MESSAGE and SETUP_CASES: objects in one file are initialised in order of
// definition, and both are built from this string. The printed form ends in a newline while the
// console form does not, hence two constants.
const std::string VERSION_LINE =
    "Error : You are using the wrong DLL version!  You should be using FMOD 3.75";
const std::string VERSION_MESSAGE = VERSION_LINE + "\n";

// The same lines handed to the console for a user without a terminal.
std::string notified(const std::string& body) { return "console_notify(Waterfall|" + body + ")"; }
// The doubled backslash puts a backslash and an `n` in the expected entry, not a line break, since
// the log keeps each call on one line.
std::string notified_error(const std::string& text) { return notified("Error!\\n" + text); }

// The cases follow start-up from step to step: a failure drops the calls after it and adds the
// error report. Where allocation is reached, the third argument of FSOUND_Sample_Alloc is 168 for
// output type 4 and 80 in the other cases.
const setup_case SETUP_CASES[] = {
    {"exact_version_passes", [](auto&) {}, true, "",
     with(SETTINGS, {"FSOUND_Record_SetDriver(0)", "FSOUND_GetOutput()",
                     "FSOUND_Sample_Alloc(-2,44100,80,44100,255,128,255)", "sample=sample1"})},
    {"newer_version_passes", [](auto& s) { s.version = 3.80f; }, true, "",
     with(SETTINGS, {"FSOUND_Record_SetDriver(0)", "FSOUND_GetOutput()",
                     "FSOUND_Sample_Alloc(-2,44100,80,44100,255,128,255)", "sample=sample1"})},
    {"old_version_makes_no_other_call",
     [](auto& s) { s.version = 3.74f; },
     false,
     VERSION_MESSAGE,
     {"FSOUND_GetVersion()", notified(VERSION_LINE)}},
    {"no_version_at_all",
     [](auto& s) { s.version = 0.0f; },
     false,
     VERSION_MESSAGE,
     {"FSOUND_GetVersion()", notified(VERSION_LINE)}},
    {"init_failure_leaves_library_open",
     [](auto& s) {
         // No FSOUND_Close() is expected after a failed init, unlike the input device failure
         // below, which comes after init has succeeded.
         s.init_ok = false;
         s.error = 3;
     },
     false, "Error!\nError initializing output device.\n",
     with(SETTINGS, {"FSOUND_GetError()", notified_error("Error initializing output device.")})},
    {"init_failure_out_of_memory_keeps_blank",
     [](auto& s) {
         s.init_ok = false;
         // The text for code 12 ends in a blank, which has to survive both in the printed line and
         // in the console message.
         s.error = 12;
     },
     false, "Error!\nNot enough memory \n",
     with(SETTINGS, {"FSOUND_GetError()", notified_error("Not enough memory ")})},
    {"init_failure_negative_code",
     [](auto& s) {
         s.init_ok = false;
         // Matches no listed code, so the report falls back to the general text.
         s.error = -1;
     },
     false, "Error!\nUnknown error\n",
     with(SETTINGS, {"FSOUND_GetError()", notified_error("Unknown error")})},
    {"input_device_failure_closes",
     [](auto& s) {
         // The library is already initialised at this step, so a close is expected, and only after
         // the error has been read and reported.
         s.record_set_driver_ok = false;
         s.error = 17;
     },
     false, "Error!\nRecording not supported on this device\n",
     with(SETTINGS, {"FSOUND_Record_SetDriver(0)", "FSOUND_GetError()",
                     notified_error("Recording not supported on this device"), "FSOUND_Close()"})},
    {"output_type_4_allocates_8bit_mono", [](auto& s) { s.output = 4; }, true, "",
     with(SETTINGS, {"FSOUND_Record_SetDriver(0)", "FSOUND_GetOutput()",
                     "FSOUND_Sample_Alloc(-2,44100,168,44100,255,128,255)", "sample=sample1"})},
    {"other_output_types_allocate_16bit_stereo", [](auto& s) { s.output = 3; }, true, "",
     with(SETTINGS, {"FSOUND_Record_SetDriver(0)", "FSOUND_GetOutput()",
                     "FSOUND_Sample_Alloc(-2,44100,80,44100,255,128,255)", "sample=sample1"})},
    {"settings_results_not_examined",
     [](auto& s) {
         // All three settings calls fail here, yet the expected calls are the same as for an exact
         // version: start-up carries on regardless.
         s.set_output_ok = false;
         s.set_driver_ok = false;
         s.set_mixer_ok = false;
     },
     true, "",
     with(SETTINGS, {"FSOUND_Record_SetDriver(0)", "FSOUND_GetOutput()",
                     "FSOUND_Sample_Alloc(-2,44100,80,44100,255,128,255)", "sample=sample1"})},
    {"failed_allocation_stored_unchecked", [](auto& s) { s.alloc_ok = false; }, true, "",
     with(SETTINGS, {"FSOUND_Record_SetDriver(0)", "FSOUND_GetOutput()",
                     "FSOUND_Sample_Alloc(-2,44100,80,44100,255,128,255)", "sample=null"})},
};

class SetupAudio : public ::testing::TestWithParam<setup_case> {};

// The last log entry tells what `sample` holds. It is added inside the child because the parent
// can't see the child's variables, and only if setup_audio() returns, so cases that end the
// process list no `sample=` entry.
TEST_P(SetupAudio, CallsPrintsAndEnds) {
    const setup_case& c = GetParam();
    fsound_double::reset();
    console_double::reset();
    // Has to follow the resets, which would otherwise wipe out what the case has scripted.
    c.script(fsound_double::script());
    const child_result r = run_in_child([] {
        setup_audio();
        if (sample == nullptr) {
            call_log::add("sample=null");
        } else if (sample == fsound_double::sample_handle(0)) {
            call_log::add("sample=sample1");
        } else {
            // No case expects this entry, so a pointer other than null or the first handle fails
            // the comparison.
            call_log::add("sample=other");
        }
    });
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.calls, c.expected);
    if (c.returns) {
        EXPECT_TRUE(r.returned);
    } else {
        // Tells a deliberate exit from a crash; the signal number is printed only if the check
        // fails.
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.status, 0);
    }
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SetupAudio, ::testing::ValuesIn(SETUP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Codes 0 to 18 have their own texts; 19, 1000 and -1 converted to unsigned (4294967295 with 32
// bits) check that everything tried beyond them gets the fallback.
TEST(ErrorText, Table) {
    struct row {
        unsigned int code;
        const char* text;
    };
    const row rows[] = {
        {0, "No errors"},
        {1, "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first."},
        {2, "This command failed because FSOUND_Init was not called"},
        {3, "Error initializing output device."},
        {4, "The output device is already in use and cannot be reused."},
        {5, "Playing the sound failed."},
        {6,
         "Soundcard does not support the features needed for this soundsystem (16bit stereo "
         "output)"},
        {7, "Error setting cooperative level for hardware."},
        {8, "Error creating hardware sound buffer."},
        {9, "File not found"},
        {10, "Unknown file format"},
        {11, "Error loading file"},
        {12, "Not enough memory "},
        {13, "The version number of this file format is not supported"},
        {14, "An invalid parameter was passed to this function"},
        {15, "Tried to use an EAX command on a non EAX enabled channel or output."},
        {16, "Failed to allocate a new channel"},
        {17, "Recording not supported on this device"},
        {18, "Required Mediaplayer codec is not installed"},
        {19, "Unknown error"},
        {static_cast<unsigned int>(-1), "Unknown error"},
        {1000, "Unknown error"},
    };
    // Compares characters; EXPECT_EQ on two `const char*` would compare addresses.
    for (const row& r : rows) EXPECT_STREQ(error_text(r.code), r.text) << "code " << r.code;
}

TEST(FatalSoundError, BothLinesReachAPipeAndCloseOnlyWhenAsked) {
    // Both values run against the same error, so the only difference allowed between the two logs
    // is the closing call.
    for (const bool close_first : {false, true}) {
        fsound_double::reset();
        fsound_double::script().error = 16;
        const child_result r = run_in_child([close_first] { fatal_sound_error(close_first); });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Error!\nFailed to allocate a new channel\n");
        calls expected = {"FSOUND_GetError()", notified_error("Failed to allocate a new channel")};
        // The close comes last: the error code is read and reported while the library is still
        // open.
        if (close_first) expected.push_back("FSOUND_Close()");
        EXPECT_EQ(r.calls, expected) << "close_first " << close_first;
    }
}

}  // namespace
