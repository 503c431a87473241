// Cost of the display's frames under a real X server with Mesa at 1280 x 1024:
// the surface view on a full grid, batched (also on the decibel scale, and
// the frame after a switch of scale) and one batch per segment, one live
// waterfall step, and the waterfall drawn again by a redisplay. Ends with the
// ratio of the two surface figures.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "display/history.h"
#include "display/live_view.h"
#include "display/surface_view.h"
#include "display/view_settings.h"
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

void live_step(benchmark::State& state) {
    decibel_heights_enabled = static_cast<int>(state.range(0));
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
        draw_live_row();
        glFinish();
    }
    capture_running = 0;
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
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    close_program_window();
    benchmark::Shutdown();
    return 0;
}
