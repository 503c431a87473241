// Playback with live capture, the output-type-4 shutdown, and the command keys,
// against the scripted library and console with the real live view drawing
// into the recording GL stand-in.
#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/keys.h"
#include "display/live_view.h"
#include "display/view_settings.h"
#include "display/window_services.h"
#include "tests/sound/playback_fixture.h"
#include "tests/support/child_process.h"

namespace {

using calls = std::vector<std::string>;

const std::string SPECTRUM = "FSOUND_DSP_GetSpectrum()";
// With each spectrum, the frame of the take heard with it.
const std::string POSITION = "FSOUND_GetCurrentPosition(3)";
const std::string PLAYING = "FSOUND_IsPlaying(3)";
const std::string CONSOLE = "console_key_waiting()";
const std::string OUTPUT = "FSOUND_GetOutput()";
const std::string DISCARD = "console_discard_keys()";
// Whether the take clipped is read from the whole sample first.
const std::string LOCK = "FSOUND_Sample_Lock(sample1,0,176400)";
const std::string UNLOCK = "FSOUND_Sample_Unlock(sample1)";
// Then the take is kept for the views that analyse it again.
// (The scripted sample has no mode: the take is then silence.)
const calls PREPARE = {DISCARD, LOCK, UNLOCK, "FSOUND_Sample_GetMode(sample1)"};
const calls START = {"FSOUND_DSP_GetFFTUnit()", "FSOUND_DSP_SetActive(fft_unit,1)",
                     "FSOUND_PlaySound(-1,sample1)"};

calls with(calls head, const calls& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// `steps` with the position asked right after each spectrum.
calls with_positions(const calls& steps) {
    calls out;
    for (const std::string& call : steps) {
        out.push_back(call);
        if (call == SPECTRUM) out.push_back(POSITION);
    }
    return out;
}

TEST_F(Playback, CallsInterleavedWithFrames) {
    // One timeline of library, console and frame calls: each GL clear and
    // swap is put in just before the next library or console call.
    std::size_t gl_seen = 0;
    auto take_gl = [&gl_seen] {
        const auto& log = gl_log();
        for (; gl_seen < log.size(); ++gl_seen) {
            const std::string& name = log[gl_seen].name;
            if (name == "glClear" || name == "glutSwapBuffers")
                call_log::entries().push_back("gl:" + name);
        }
    };
    call_log::observe([&](const std::string&) { take_gl(); });
    play_for(3);
    play_sample();
    take_gl();
    const calls frame = {SPECTRUM, POSITION, "gl:glutSwapBuffers", PLAYING};
    EXPECT_EQ(
        call_log::entries(),
        with(
            with(with(with(with(with(PREPARE, {"gl:glClear", "gl:glutSwapBuffers"}), START), frame),
                      with({CONSOLE}, frame)),
                 with({CONSOLE}, frame)),
            {OUTPUT}));
}

struct loop_case {
    const char* name;
    int frames_playing;      // IsPlaying answers true this many times less one
    std::vector<bool> keys;  // console answers
    bool key_then;
    int rows;    // rows stored
    calls loop;  // calls between the start and GetOutput
};
// Every playback first discards keys typed before it; a key that cuts it
// short is discarded once it has.
void PrintTo(const loop_case& c, std::ostream* os) { *os << c.name; }

const loop_case LOOP_CASES[] = {
    {"plays_three_frames",
     3,
     {},
     false,
     3,
     {SPECTRUM, PLAYING, CONSOLE, SPECTRUM, PLAYING, CONSOLE, SPECTRUM, PLAYING}},
    {"key_at_first_test_ends_after_first_step",
     10,
     {},
     true,
     1,
     {SPECTRUM, PLAYING, CONSOLE, DISCARD}},
    {"key_typed_during_playback",
     10,
     {false, true},
     false,
     2,
     {SPECTRUM, PLAYING, CONSOLE, SPECTRUM, PLAYING, CONSOLE, DISCARD}},
    {"sound_already_ended_console_not_asked", 1, {}, true, 1, {SPECTRUM, PLAYING}},
};

class PlaybackLoop : public Playback, public ::testing::WithParamInterface<loop_case> {};

TEST_P(PlaybackLoop, StopsAndStoresRows) {
    const loop_case& c = GetParam();
    play_for(c.frames_playing);
    console_double::script().keys = c.keys;
    console_double::script().then = c.key_then;
    std::vector<int> running_at_spectrum;
    fsound_double::script().fill_spectrum = [&](int n, float* bins) {
        running_at_spectrum.push_back(capture_running);
        for (int b = 0; b < fsound_double::SPECTRUM_BINS; ++b) bins[b] = scripted_bin(n, b);
    };
    play_sample();

    EXPECT_EQ(call_log::entries(),
              with(with(with(PREPARE, START), with_positions(c.loop)), {OUTPUT}));
    EXPECT_EQ(running_at_spectrum, std::vector<int>(c.rows, 1));
    EXPECT_EQ(capture_running, 0);
    EXPECT_EQ(depth_offset, 0);
    EXPECT_EQ(live_view_enabled, 1);
    EXPECT_EQ(current_row, c.rows - 1);
    // Row 0 alone leaves last_row where the previous capture left it.
    EXPECT_EQ(last_row, c.rows == 1 ? 42 : c.rows - 1);
    EXPECT_EQ(spectrum, fsound_double::spectrum_array());
    expect_rows(c.rows);
    EXPECT_EQ(gl_count("glutSwapBuffers"), 1 + c.rows);  // the cleared frame, then one per row
    EXPECT_EQ(fsound_double::misuse_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackLoop, ::testing::ValuesIn(LOOP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Playback, FailedStartStillStoresRowZero) {
    fsound_double::script().channel = -1;
    play_sample();
    EXPECT_EQ(
        call_log::entries(),
        with(PREPARE, {"FSOUND_DSP_GetFFTUnit()", "FSOUND_DSP_SetActive(fft_unit,1)",
                       "FSOUND_PlaySound(-1,sample1)", SPECTRUM, "FSOUND_IsPlaying(-1)", OUTPUT}));
    EXPECT_EQ(current_row, 0);
    expect_rows(1);
}

// A take clipped where one channel stays at the top or the bottom of the
// format for two frames or more; a sine that just reaches full scale
// touches it at single frames.
TEST_F(Playback, ATakeThatClippedIsToldFromOneThatReachesFullScale) {
    struct clip_case {
        const char* what;
        std::vector<std::pair<int, int>> values;  // (sample index, value), the others silent
        unsigned int mode;
        int clipped;
    };
    const unsigned int STEREO_16 = FSOUND_16BITS | FSOUND_STEREO;
    const unsigned int MONO_8 = FSOUND_8BITS | FSOUND_MONO | FSOUND_UNSIGNED;
    const clip_case cases[] = {
        {"silence", {}, STEREO_16, 0},
        {"the top touched at single frames", {{100, 32767}, {144, 32767}}, STEREO_16, 0},
        {"the bottom touched at single frames", {{101, -32768}, {145, -32768}}, STEREO_16, 0},
        {"two frames in a row at the top, left", {{200, 32767}, {202, 32767}}, STEREO_16, 1},
        {"two frames in a row at the bottom, right", {{201, -32768}, {203, -32768}}, STEREO_16, 1},
        {"left and right of one frame at the top", {{200, 32767}, {201, 32767}}, STEREO_16, 0},
        {"the top, then the bottom", {{200, 32767}, {202, -32768}}, STEREO_16, 0},
        {"just below the top", {{200, 32766}, {202, 32766}, {204, 32766}}, STEREO_16, 0},
        {"the last two frames", {{88196, 32767}, {88198, 32767}}, STEREO_16, 1},
        {"8-bit at the top twice", {{500, 255}, {501, 255}}, MONO_8, 1},
        {"8-bit at the bottom twice", {{500, 0}, {501, 0}}, MONO_8, 1},
        {"8-bit touching both once", {{500, 255}, {600, 0}}, MONO_8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sample_mode = c.mode;
        const bool eight = (c.mode & FSOUND_8BITS) != 0;
        const int samples = SAMPLE_FRAMES * ((c.mode & FSOUND_STEREO) != 0 ? 2 : 1);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(samples) * (eight ? 1 : 2),
                                        eight ? 128 : 0);
        for (const auto& [index, value] : c.values) {
            if (eight) {
                bytes[index] = static_cast<std::uint8_t>(value);
            } else {
                const auto v = static_cast<std::int16_t>(value);
                std::memcpy(&bytes[static_cast<std::size_t>(index) * 2], &v, 2);
            }
        }
        fsound_double::script().sample_bytes = bytes;
        take_clipped = 1 - c.clipped;
        play_sample();
        EXPECT_EQ(take_clipped, c.clipped);
    }
}

TEST_F(Playback, SecondShorterPlaybackKeepsTailRows) {
    play_for(5);
    play_sample();
    EXPECT_EQ(last_row, 4);
    fsound_double::reset();
    fsound_double::script().fill_spectrum = [](int n, float* bins) {
        for (int b = 0; b < fsound_double::SPECTRUM_BINS; ++b) bins[b] = scripted_bin(n + 100, b);
    };
    play_for(2);
    play_sample();
    EXPECT_EQ(current_row, 1);
    EXPECT_EQ(last_row, 1);
    EXPECT_EQ(depth_offset, 0);
    EXPECT_EQ(history[1][3], stored_bin(101, 3));
    EXPECT_EQ(history[2][3], stored_bin(2, 3));
    EXPECT_EQ(history[4][3], stored_bin(4, 3));
    EXPECT_EQ(history[5][3], MARK);
}

TEST_F(Playback, LongSoundNeverWritesPastLastRow) {
    play_for(HISTORY_ROWS + 100);
    play_sample();
    EXPECT_EQ(current_row, HISTORY_ROWS - 1);
    EXPECT_EQ(last_row, HISTORY_ROWS - 1);
    EXPECT_EQ(depth_offset, 0);
    expect_rows(HISTORY_ROWS);
}

// Each playback keeps its frame period for the rows it stored: paced at 60
// frames per second, a step takes at least a frame period; a later, shorter
// and unpaced playback replaces it for its own rows only.
TEST_F(Playback, RowsKeepTheFramePeriodOfThePlaybackThatStoredThem) {
    frame_pacing_enabled = 1;
    play_for(6);
    play_sample();
    frame_pacing_enabled = 0;
    EXPECT_EQ(playbacks_ended, 1);
    const double period = row_period[0];
    EXPECT_GE(period, 0.016);
    EXPECT_LT(period, 0.5);
    for (int r = 0; r < 6; ++r) EXPECT_EQ(row_period[r], period) << "row " << r;
    EXPECT_EQ(row_period[6], 0.0) << "a row no playback stored";

    fsound_double::reset();
    play_for(2);
    play_sample();
    EXPECT_EQ(playbacks_ended, 2);
    EXPECT_NE(row_period[0], period);
    EXPECT_EQ(row_period[1], row_period[0]);
    for (int r = 2; r < 6; ++r) EXPECT_EQ(row_period[r], period) << "row " << r;
}

TEST_F(Playback, RedisplayAfterPlaybackAppendsNothing) {
    play_for(3);
    play_sample();
    call_log::clear();
    draw_live_row();
    EXPECT_EQ(current_row, 2);
    EXPECT_EQ(last_row, 2);
    EXPECT_EQ(depth_offset, 0);
    expect_rows(3);
    on_key(' ', 0, 0);  // Space still plays
    EXPECT_EQ(call_log::count("FSOUND_PlaySound(-1,sample1)"), 1);
}

TEST_F(Playback, OtherOutputTypesKeepTheLibrary) {
    play_sample();
    EXPECT_EQ(call_log::count("FSOUND_Sample_Free(sample1)"), 0);
    EXPECT_EQ(call_log::count("FSOUND_Close()"), 0);
    EXPECT_EQ(sound_shut_down, 0);
    EXPECT_EQ(sample, fsound_double::sample_handle(0));
}

TEST_F(Playback, OutputType4ShutsDownAndKeysDoNothingAfter) {
    fsound_double::script().output = FSOUND_OUTPUT_OSS;
    fsound_double::script().record_positions = {44100};
    play_for(2);
    play_sample();
    const auto& log = call_log::entries();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(calls(log.end() - 3, log.end()),
              (calls{OUTPUT, "FSOUND_Sample_Free(sample1)", "FSOUND_Close()"}));
    EXPECT_EQ(depth_offset, 0);
    EXPECT_EQ(sound_shut_down, 1);

    call_log::clear();
    gl_log_clear();
    live_view_enabled = 1;
    on_key('s', 0, 0);
    EXPECT_EQ(live_view_enabled, 1) << "s did something after the shutdown";
    on_key(' ', 0, 0);
    record_sample();
    play_sample();
    draw_live_row();  // a redisplay the window system asks for
    EXPECT_EQ(call_log::entries(), calls{}) << "library or console used after the shutdown";
    EXPECT_EQ(fsound_double::misuse_count(), 0);
    EXPECT_EQ(current_row, 1);
    EXPECT_EQ(last_row, 1);
    expect_rows(2);
    EXPECT_EQ(gl_count("glClear"), 0);
}

// --- on_key

struct key_case {
    const char* name;
    int key;
    int depth;            // depth_offset before the key
    const char* first;    // first library call, or null for no library or console call
    int live_view_after;  // live_view_enabled was 1 before
};
void PrintTo(const key_case& c, std::ostream* os) { *os << c.name; }

const key_case KEY_CASES[] = {
    {"s_records", 's', 0, "FSOUND_Record_StartSample(sample1,0)", 0},
    {"s_records_whatever_the_depth", 's', 30, "FSOUND_Record_StartSample(sample1,0)", 0},
    {"upper_case_S_nothing", 'S', 0, nullptr, 1},
    {"space_plays_at_depth_0", ' ', 0, "FSOUND_Sample_Lock(sample1,0,176400)", 1},
    {"space_nothing_at_depth_15", ' ', 15, nullptr, 1},
    {"space_nothing_at_negative_depth", ' ', -15, nullptr, 1},
    {"q_nothing", 'q', 0, nullptr, 1},
    {"upper_case_P_nothing", 'P', 0, nullptr, 1},
    {"upper_case_U_nothing", 'U', 0, nullptr, 1},
    {"upper_case_D_nothing", 'D', 0, nullptr, 1},
    {"enter_nothing", 13, 0, nullptr, 1},
    {"nul_nothing", 0, 0, nullptr, 1},
    {"byte_255_nothing", 255, 0, nullptr, 1},
};

class OnKey : public Playback, public ::testing::WithParamInterface<key_case> {};

TEST_P(OnKey, Action) {
    const key_case& c = GetParam();
    fsound_double::script().record_positions = {44100};
    live_view_enabled = 1;
    depth_offset = c.depth;
    on_key(static_cast<unsigned char>(c.key), 12, 34);
    if (c.first == nullptr) {
        EXPECT_EQ(call_log::entries(), calls{});
        EXPECT_EQ(gl_log().size(), 0u);
        EXPECT_EQ(depth_offset, c.depth);
    } else {
        const auto& log = call_log::entries();
        const auto library = std::find_if(log.begin(), log.end(), [](const std::string& call) {
            return call.rfind("FSOUND_", 0) == 0;
        });
        ASSERT_NE(library, log.end());
        EXPECT_EQ(*library, c.first);
    }
    EXPECT_EQ(live_view_enabled, c.live_view_after);
}

INSTANTIATE_TEST_SUITE_P(Keys, OnKey, ::testing::ValuesIn(KEY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// u, p and d use neither the library nor the console: each redraws the
// surface view once, u and d switching their feature on and off again, p
// moving the cross-hair only once a playback has ended.
TEST_F(Playback, InspectionKeysRedrawTheSurfaceView) {
    struct inspection_case {
        const char* what;
        unsigned char key;
        int playbacks;  // playbacks_ended before the key
        int units, decibels;
        int time, bin;  // the cross-hair after the key
    };
    const inspection_case cases[] = {
        {"u on", 'u', 0, 1, 0, 25, 10},
        {"u off again", 'u', 0, 0, 0, 25, 10},
        {"d on", 'd', 0, 0, 1, 25, 10},
        {"d off again", 'd', 0, 0, 0, 25, 10},
        {"p before any playback", 'p', 0, 0, 0, 25, 10},
        {"p after a playback", 'p', 1, 0, 0, 3, 40},
    };
    for (auto& row : history)
        for (float& h : row) h = 0.0f;
    history[3][40] = 9.0f;
    last_row = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        call_log::clear();
        gl_log_clear();
        playbacks_ended = c.playbacks;
        on_key(c.key, 0, 0);
        EXPECT_EQ(call_log::entries(), calls{});
        EXPECT_EQ(gl_count("glClear"), 1);
        EXPECT_EQ(gl_count("glutSwapBuffers"), 1);
        EXPECT_EQ(units_enabled, c.units);
        EXPECT_EQ(decibel_heights_enabled, c.decibels);
        EXPECT_EQ(cursor_time, c.time);
        EXPECT_EQ(cursor_bin, c.bin);
    }
}

TEST_F(Playback, EscExitsWithStatus0FlushingOutputAndLeavingLibraryOpen) {
    const child_result r = run_in_child([] {
        std::printf("buffered line\n");
        on_key(27, 0, 0);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "buffered line\n");
    EXPECT_EQ(r.calls, calls{});
}

}  // namespace
