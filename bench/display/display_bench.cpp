// Cost of the display's frames under a real X server with Mesa at 1280 x 1024
// (or, with --scale 2, at 2560 x 2048 on a desktop scaled by 2, on an X
// server of its own): the surface view on a full grid, batched (also on the
// decibel scale, and the frame after a switch of scale) and one batch per
// segment, one live waterfall step, and the waterfall drawn again by a
// redisplay; on the axes beyond the low bins the same surface and live step,
// the frame after each of the keys f, + and - and r, and after the mouse
// drags or moves over the grid, and the analysis of a take again at each
// size. Ends with the ratio of the two surface figures
// and a line per figure that has a goal.
#include <GL/gl.h>
#include <GL/glut.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>

#include "analysis/analysis.h"
#include "app/mouse.h"
#include "app/view_keys.h"
#include "display/camera.h"
#include "display/capture.h"
#include "display/columns.h"
#include "display/history.h"
#include "display/live_view.h"
#include "display/redisplay.h"
#include "display/surface_view.h"
#include "display/view_settings.h"
#include "display/window_services.h"
#include "tests/e2e/private_x_server.h"
#include "tests/support/render_window.h"
#include "tests/support/surface_reference.h"

namespace {

float bench_spectrum[1024];

void fill_full_grid() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> height(0.0f, 120.0f);
    for (auto& row : history)
        for (float& cell : row) cell = height(random);
    last_row = HISTORY_ROWS - 1;
    cursor_time = 250;
    cursor_bin = 40;
}

void surface_batched(benchmark::State& state) {
    fill_full_grid();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        draw_surface();
        glFinish();
    }
}
BENCHMARK(surface_batched)->Unit(benchmark::kMillisecond)->UseRealTime();

// Full-grid surface frames on the decibel scale: the heights mapped once,
// then drawn as they are; or each the frame after the d key, every height
// mapped again and sent.
void time_decibel_surface(benchmark::State& state, bool switching) {
    fill_full_grid();
    decibel_heights_enabled = 1;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        if (switching) decibel_heights_enabled = !decibel_heights_enabled;
        draw_surface();
        glFinish();
    }
    decibel_heights_enabled = 0;
}
void surface_batched_decibels(benchmark::State& state) { time_decibel_surface(state, false); }
BENCHMARK(surface_batched_decibels)->Unit(benchmark::kMillisecond)->UseRealTime();
void surface_scale_switched(benchmark::State& state) { time_decibel_surface(state, true); }
BENCHMARK(surface_scale_switched)->Unit(benchmark::kMillisecond)->UseRealTime();

void surface_reference(benchmark::State& state) {
    fill_full_grid();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        draw_surface_reference();
        glFinish();
    }
}
BENCHMARK(surface_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

// What every surface frame costs besides the grid: clear, readout, present.
void surface_empty(benchmark::State& state) {
    last_row = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        draw_surface();
        glFinish();
    }
}
BENCHMARK(surface_empty)->Unit(benchmark::kMillisecond)->UseRealTime();

// Live steps, as a playback runs them, one per iteration; rows written
// from 0 again once history is full, untimed. Each step's row is heard one
// frame period after the one before, for the views that analyse it again.
void run_live_steps(benchmark::State& state) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> magnitude(0.0f, 0.2f);
    for (float& m : bench_spectrum) m = magnitude(random);
    spectrum = bench_spectrum;
    live_view_enabled = 1;
    capture_running = 1;
    current_row = -1;
    depth_offset = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        if (current_row == HISTORY_ROWS - 1) {
            state.PauseTiming();
            current_row = 0;
            depth_offset = 0;
            state.ResumeTiming();
        }
        heard_position =
            std::min(SPECTRUM_SIZE + (current_row + 1) * (MIX_RATE / 60), SAMPLE_FRAMES);
        draw_live_row();
        glFinish();
    }
    capture_running = 0;
}

void live_step(benchmark::State& state) {
    decibel_heights_enabled = static_cast<int>(state.range(0));
    run_live_steps(state);
    decibel_heights_enabled = 0;
}
// Linear, then on the decibel scale.
BENCHMARK(live_step)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The redisplay of a waterfall outside a playback (an expose, a resize): a
// playback's rows drawn again, as many as the argument.
void waterfall_redraw(benchmark::State& state) {
    fill_full_grid();
    current_row = static_cast<int>(state.range(0)) - 1;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        redraw_waterfall();
        glFinish();
    }
}
BENCHMARK(waterfall_redraw)
    ->Arg(60)
    ->Arg(HISTORY_ROWS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- The axes beyond the low bins.

// A take of tones and noise, with `rows` rows captured from it as the
// library gives them: each row's whole spectrum beside history, heard one
// frame period after the row before.
void capture_take(int rows) {
    std::mt19937 random(13);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (int i = 0; i < SAMPLE_FRAMES; ++i)
        heard_take[i] =
            static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * i / MIX_RATE) +
                               0.2 * std::sin(2 * std::numbers::pi * 5000.0 * i / MIX_RATE)) +
            noise(random);
    ++takes_heard;
    for (int r = 0; r < HISTORY_ROWS; ++r) {
        for (int k = 0; k < SPECTRUM_BINS; ++k) row_spectrum[r][k] = 0.01f * noise(random) + 0.01f;
        row_spectrum[r][10] = 0.3f;
        row_spectrum[r][116] = 0.2f;
        for (int b = 0; b < ROW_BINS; ++b)
            history[r][b] = static_cast<float>(row_spectrum[r][b] * HEIGHT_SCALE);
        // Rows beyond the take's second are heard from its end.
        row_centre[r] = std::min(SPECTRUM_SIZE / 2 + r * (MIX_RATE / 60), SAMPLE_FRAMES);
        row_take[r] = takes_heard;
        row_stamp[r] = r + 1;
        row_period[r] = 1.0 / 60;
    }
    forget_columns();
    last_row = rows - 1;
    current_row = rows - 1;
    cursor_time = rows / 2;
    cursor_bin = 40;
}

void show(int axis, int size) {
    frequency_axis = axis;
    analysis_size = size;
    show_whole_range();
}

void leave_axes() {
    show(AXIS_BINS, SPECTRUM_SIZE);
    forget_columns();
}

// The full-grid surface on an axis, its columns made once.
void surface_axis(benchmark::State& state) {
    capture_take(HISTORY_ROWS);
    show(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    draw_surface();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        draw_surface();
        glFinish();
    }
    leave_axes();
}
BENCHMARK(surface_axis)
    ->Args({AXIS_LINEAR, SPECTRUM_SIZE})
    ->Args({AXIS_MUSICAL, 8192})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One live step on an axis: the new row's columns (analysed again where the
// size is not the library's), its 149 segments, the present.
void live_step_axis(benchmark::State& state) {
    capture_take(60);
    show(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    run_live_steps(state);
    leave_axes();
}
BENCHMARK(live_step_axis)
    ->Args({AXIS_LINEAR, SPECTRUM_SIZE})
    ->Args({AXIS_MUSICAL, 8192})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The frame after a key, from the key's handler to the finished frame, on
// a take of `rows` rows: f round the three axes, or + and - in turn on the
// linear axis.
enum which_key { AXIS_KEY, ZOOM_KEYS };
void frame_after_key(benchmark::State& state) {
    const auto key = static_cast<which_key>(state.range(0));
    capture_take(static_cast<int>(state.range(1)));
    show(key == ZOOM_KEYS ? AXIS_LINEAR : AXIS_BINS, SPECTRUM_SIZE);
    draw_surface();
    int presses = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        if (key == AXIS_KEY)
            next_frequency_axis();
        else if (presses++ % 2 == 0)
            zoom_in();
        else
            zoom_out();
        glFinish();
    }
    leave_axes();
}
BENCHMARK(frame_after_key)
    ->ArgNames({"key", "rows"})
    ->Args({AXIS_KEY, 60})
    ->Args({ZOOM_KEYS, 60})
    ->Args({AXIS_KEY, HISTORY_ROWS})
    ->Args({ZOOM_KEYS, HISTORY_ROWS})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The frame after r on the musical axis, to the size given from the one
// before it: every row analysed again at that size, its columns, the frame.
void frame_after_size_key(benchmark::State& state) {
    capture_take(static_cast<int>(state.range(0)));
    const int size = static_cast<int>(state.range(1));
    show(AXIS_MUSICAL, size / 2);
    draw_surface();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        state.PauseTiming();
        analysis_size = size / 2;
        forget_columns();
        state.ResumeTiming();
        next_analysis_size();
        glFinish();
    }
    leave_axes();
}
BENCHMARK(frame_after_size_key)
    ->ArgNames({"rows", "size"})
    ->Args({60, 8192})
    ->Args({HISTORY_ROWS, 8192})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The frame after the mouse on a full grid, from the toolkit's callback to
// the finished frame of the redisplay it asks for: a drag turning the
// surface a few pixels at a time, or the pointer moving over the grid (the
// cell under it picked through the projection, then marked and read).
void frame_after_mouse(benchmark::State& state) {
    const bool drag = state.range(0) != 0;
    capture_take(HISTORY_ROWS);
    ++playbacks_ended;
    draw_surface();
    const int s = display_scale;
    int step = 0;
    if (drag) on_mouse_button(GLUT_LEFT_BUTTON, GLUT_DOWN, 600 * s, 500 * s);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        // To and fro over the grid's middle.
        const int x = (600 + 4 * (step % 50 < 25 ? step % 50 : 50 - step % 50)) * s;
        ++step;
        if (drag)
            on_mouse_drag(x, 500 * s);
        else
            on_mouse_move(x, 600 * s);
        redisplay();
        glFinish();
    }
    if (drag) on_mouse_button(GLUT_LEFT_BUTTON, GLUT_UP, 600 * s, 500 * s);
    camera_home();
    --playbacks_ended;
    leave_axes();
}
BENCHMARK(frame_after_mouse)
    ->ArgName("drag")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A full take's rows analysed again at one size, nothing drawn: what r
// costs before its frame.
void analyse_again(benchmark::State& state) {
    capture_take(HISTORY_ROWS);
    show(AXIS_LINEAR, static_cast<int>(state.range(0)));
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        forget_columns();
        for (int r = 0; r < HISTORY_ROWS; ++r) benchmark::DoNotOptimize(analysed_row(r));
    }
    leave_axes();
}
BENCHMARK(analyse_again)->Arg(2048)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);

// Console output as usual, keeping each benchmark's time per iteration.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    // --scale 2: a window twice as large on a desktop scaled by 2, on an X
    // server of its own whose screen holds it.
    std::unique_ptr<e2e::PrivateXServer> scaled_screen;
    if (argc >= 3 && std::strcmp(argv[1], "--scale") == 0 && std::strcmp(argv[2], "2") == 0) {
        scaled_screen = std::make_unique<e2e::PrivateXServer>("2600x2100x24");
        if (!scaled_screen->running()) {
            std::fputs("display_bench: no X server for scale 2\n", stderr);
            return 1;
        }
        setenv("GDK_SCALE", "2", 1);
        for (int i = 3; i <= argc; ++i) argv[i - 2] = argv[i];
        argc -= 2;
    }
    benchmark::Initialize(&argc, argv);
    open_program_window();
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& s = reporter.seconds;
    if (s.count("surface_batched/real_time") && s.count("surface_reference/real_time")) {
        const double batched = s["surface_batched/real_time"];
        const double reference = s["surface_reference/real_time"];
        std::printf(
            "surface view, full grid: batched %.2f ms, one batch per segment %.2f ms, ratio %.3f "
            "(target <= 0.4)\n",
            batched * 1e3, reference * 1e3, batched / reference);
    }
    if (s.count("surface_batched_decibels/real_time"))
        std::printf(
            "surface view in decibels: %.2f ms; the frame after a switch of scale %.2f ms\n",
            s["surface_batched_decibels/real_time"] * 1e3,
            s["surface_scale_switched/real_time"] * 1e3);
    if (s.count("live_step/0/real_time") && s.count("live_step/1/real_time"))
        std::printf("live step: %.1f us per frame, %.1f us on the decibel scale\n",
                    s["live_step/0/real_time"] * 1e6, s["live_step/1/real_time"] * 1e6);
    const double period_ms = 1000.0 / 60;
    const auto line = [&](const char* what, const std::string& name) {
        if (s.count(name))
            std::printf("%s: %.2f ms (goal <= %.1f ms, a frame period)\n", what, s[name] * 1e3,
                        period_ms);
    };
    line("surface view, whole band, full grid", "surface_axis/1/1024/real_time");
    line("surface view, musical axis at 8192, full grid", "surface_axis/2/8192/real_time");
    line("live step, whole band", "live_step_axis/1/1024/real_time");
    line("live step, musical axis at 8192 (the row analysed again)",
         "live_step_axis/2/8192/real_time");
    for (const int rows : {60, HISTORY_ROWS}) {
        const std::string tail = "/rows:" + std::to_string(rows) + "/real_time";
        const std::string of = " (" + std::to_string(rows) + " rows)";
        line(("frame after f" + of).c_str(), "frame_after_key/key:0" + tail);
        line(("frame after + or -" + of).c_str(), "frame_after_key/key:1" + tail);
        line(("frame after r to 8192 frames" + of).c_str(),
             "frame_after_size_key/rows:" + std::to_string(rows) + "/size:8192/real_time");
    }
    line("frame after a drag, full grid", "frame_after_mouse/drag:1/real_time");
    line("frame after the pointer moves over the grid, full grid",
         "frame_after_mouse/drag:0/real_time");
    for (const int size : {2048, 4096, 8192}) {
        const std::string name = "analyse_again/" + std::to_string(size);
        if (s.count(name))
            std::printf(
                "a full take (%d rows) analysed again at %d frames: %.1f ms (goal <= 50 ms)\n",
                HISTORY_ROWS, size, s[name] * 1e3);
    }
    std::printf("window %d x %d at scale %d; renderer: %s\n", window_width(), window_height(),
                display_scale, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    close_program_window();
    benchmark::Shutdown();
    return 0;
}
