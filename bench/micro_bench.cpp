// Micro-benchmarks of the frame's parts, each beside a floor that no
// implementation can beat: filling or copying a buffer of the same size.
// After the runs, a table gives every median as a ratio to its floor's median
// from the same run.
//
//   build/gcc-release/bench/micro_bench              # 5 repetitions each
//   build/gcc-release/bench/micro_bench --benchmark_filter=Draw
//   build/gcc-release/bench/micro_bench --benchmark_filter=Record   # GIF against giflib

#include "bench/course_frames.h"
#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "platform/kit.h"
#include "platform/shown.h"
#include "sim/planeten.h"
#include "tests/giflib_writer.h"
#include "tools/gif_writer.h"
#include "tools/output_file.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

constexpr int side = 600;
constexpr std::size_t pixels = std::size_t{side} * side;

// The scene after `frames` frames of the real course.
PlanetenRc SceneAfter(int frames)
{
    planeten = PlanetenRc{};
    Initialisatie();
    for (int f = 0; f < frames; ++f) {
        for (int i = 1; i <= aantalPlaneten; ++i) {
            Stap(i);
        }
    }
    return planeten;
}

// Bodies whose drawing takes every far-out path: tips past 2^31 and 2^32 and
// at infinity, a shaft reaching the surface from a body far outside it, and a
// head whose back corners fall above the top edge.
PlanetenRc PathologicalScene()
{
    const float inf = std::numeric_limits<float>::infinity();
    PlanetenRc scene{};
    scene[1] = {36.0f, 19.0f, 0.0f, {300.0f, 300.0f}, {1e30f, 3e29f}, {inf, 1.0f}, {}};
    scene[2] = {4.0f, 7.0f, 0.0f, {300.5f, 1.5f}, {-3e8f, 9e8f}, {0.0f, 0.8f}, {}};
    scene[3] = {4.0f, 7.0f, 0.0f, {5e9f, 310.0f}, {-999999940.0f, 0.0f}, {1e9f, 1e9f}, {}};
    return scene;
}

std::vector<std::uint8_t> source(pixels * 4, 7), target(pixels * 4);

void FloorFill(benchmark::State& state)
{
    for (auto _ : state) {
        std::memset(target.data(), 0, pixels);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FloorFill)->Name("Floor/Fill");

void FloorCopy(benchmark::State& state)
{
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), pixels);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FloorCopy)->Name("Floor/Copy");

void FloorCopy4(benchmark::State& state)
{
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), pixels * 4);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FloorCopy4)->Name("Floor/Copy4");

void StepOneBody(benchmark::State& state)
{
    const PlanetenRc start = SceneAfter(100);
    for (auto _ : state) {
        planeten = start;
        Stap(2);
        benchmark::DoNotOptimize(planeten);
    }
}
BENCHMARK(StepOneBody)->Name("Step/OneBody");

void StepFrame(benchmark::State& state)
{
    const PlanetenRc start = SceneAfter(100);
    for (auto _ : state) {
        planeten = start;
        for (int i = 1; i <= aantalPlaneten; ++i) {
            Stap(i);
        }
        benchmark::DoNotOptimize(planeten);
    }
}
BENCHMARK(StepFrame)->Name("Step/Frame");

// A frame's drawing: clearing what the frame before drew, then three bodies.
void DrawScene(benchmark::State& state, const PlanetenRc& scene)
{
    Graph::OpenSurface(side, side);
    for (auto _ : state) {
        Graph::ClearScreen(0);
        for (int i = 1; i <= aantalPlaneten; ++i) {
            TekenPlaneet(scene[i], false);
        }
        benchmark::ClobberMemory();
    }
}

void DrawTypicalFrame(benchmark::State& state)
{
    DrawScene(state, SceneAfter(100));
}
BENCHMARK(DrawTypicalFrame)->Name("Draw/TypicalFrame");

void DrawPathologicalFrame(benchmark::State& state)
{
    DrawScene(state, PathologicalScene());
}
BENCHMARK(DrawPathologicalFrame)->Name("Draw/PathologicalFrame");

// Clearing a surface drawn on from top to bottom: a one-pixel line down the
// left edge, then the clear of every row.
void ClearSurface(benchmark::State& state)
{
    Graph::OpenSurface(side, side);
    for (auto _ : state) {
        Graph::Line(0, 0, 0, side - 1, 4);
        Graph::ClearScreen(0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ClearSurface)->Name("Draw/ClearWhole");

// Converting the whole 8-bit surface to the window's 32-bit pixels: the
// cost of showing a frame without change tracking.
void ShowConversion(benchmark::State& state)
{
    Graph::OpenSurface(side, side);
    SceneAfter(100);
    for (int i = 1; i <= aantalPlaneten; ++i) {
        TekenPlaneet(planeten[i], false);
    }
    std::vector<std::uint32_t> window(static_cast<std::size_t>(side) * side);
    std::uint32_t colour[surface::paletteSize];
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        const surface::Rgb c = surface::standardPalette[k];
        colour[k] = std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
    }
    const surface::Box all{0, 0, side, side};
    for (auto _ : state) {
        surface::convertBoxes(Graph::CurrentSurface(), {&all, 1}, {window.data(), side, colour});
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ShowConversion)->Name("Show/PaletteConversion");

// What showing a frame costs the program: converting only the columns that
// changed from frame 100 to frame 101 (cleared or drawn on).
void ShowChanges(benchmark::State& state)
{
    Graph::OpenSurface(side, side);
    std::vector<surface::Extent> changes(side);
    SceneAfter(99);
    for (int frame = 100; frame <= 101; ++frame) {
        Graph::ClearScreen(0);
        for (int i = 1; i <= aantalPlaneten; ++i) {
            Stap(i);
            TekenPlaneet(planeten[i], false);
        }
        Graph::TakeChanges(changes);
    }
    std::vector<std::uint32_t> window(pixels, 0);
    std::uint32_t colour[surface::paletteSize] = {};
    const surface::Rgb32Target out{window.data(), side, colour};
    for (auto _ : state) {
        benchmark::DoNotOptimize(surface::convertExtents(Graph::CurrentSurface(), changes, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ShowChanges)->Name("Show/ChangedColumns");

// A whole frame's work as the program does it between two waits, up to
// the display: the step and the drawing, the search for what changed, the
// changed pixels converted into a 32-bit picture, and those marked shown.
// Back to back, and after a 50 ms sleep each, as the program runs: what
// the sleep costs is what the caches lost while it slept. Frames 100 to
// 1,099 of the course over and over, while all three bodies are on the
// screen (the one jump back costs a frame in a thousand); the first hundred
// of them are done before any is timed, so that the picture shown is the
// course's.
class FrameWork {
  public:
    FrameWork()
    {
        first_ = SceneAfter(100);
        planeten = first_;
        for (int k = 0; k < 100; ++k) {
            frame();
        }
    }

    void frame()
    {
        if (++frames_ % 1000 == 0) {
            planeten = first_;
        }
        live_.next();
        live_.write(live_.differing(), {window_.data(), side});
        live_.shown();
    }

  private:
    // Before first_: it starts the course that first_ then moves on.
    LiveFrames live_;
    PlanetenRc first_{};
    long frames_ = 0;
    std::vector<std::uint32_t> window_ = std::vector<std::uint32_t>(pixels);
};

void FrameBackToBack(benchmark::State& state)
{
    FrameWork work;
    for (auto _ : state) {
        work.frame();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FrameBackToBack)->Name("Frame/BackToBack");

void FrameAfterASleep(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    FrameWork work;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = Clock::now();
        work.frame();
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
// A hundred frames: five seconds a repetition.
BENCHMARK(FrameAfterASleep)->Name("Frame/AfterASleep")->UseManualTime()->Iterations(100);

// Frames of the run (1,200 are a minute of animation), drawn, with and
// without encoding them as a GIF: by the recorder's encoder, given the
// surface's changes as the recorder gives them, and by the giflib encoder it
// used before, the floor it has to beat.
enum class Encoder { none, own, giflib };

template <typename Writer> bool Record(benchmark::State& state, int frames, Writer* gif)
{
    std::string error;
    OutputFile out;
    if (gif != nullptr && !(out.open("/dev/null", error) && gif->open(out, side, side, 5, error))) {
        state.SkipWithError(error.c_str());
        return false;
    }
    std::vector<surface::Extent> changes(side);
    planeten = PlanetenRc{};
    Initialisatie();
    for (int frame = 1; frame <= frames; ++frame) {
        Graph::ClearScreen(0);
        for (int i = 1; i <= aantalPlaneten; ++i) {
            Stap(i);
            TekenPlaneet(planeten[i], false);
        }
        if (gif == nullptr) {
            continue;
        }
        bool added = false;
        if constexpr (std::is_same_v<Writer, GifWriter>) {
            Graph::TakeChanges(changes);
            added = gif->addFrame(Graph::CurrentSurface(), error, changes);
        } else {
            added = gif->addFrame(Graph::CurrentSurface(), error);
        }
        if (!added) {
            state.SkipWithError(error.c_str());
            return false;
        }
    }
    if (gif != nullptr && !(gif->close(error) && out.commit(error))) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

void RecordFrames(benchmark::State& state, Encoder encoder)
{
    const auto frames = static_cast<int>(state.range(0));
    Graph::OpenSurface(side, side);
    for (auto _ : state) {
        bool ok = true;
        if (encoder == Encoder::own) {
            GifWriter gif;
            ok = Record(state, frames, &gif);
        } else if (encoder == Encoder::giflib) {
            GiflibWriter gif;
            ok = Record(state, frames, &gif);
        } else {
            ok = Record<GifWriter>(state, frames, nullptr);
        }
        if (!ok) {
            return;
        }
        benchmark::ClobberMemory();
    }
}

void RecordDrawn(benchmark::State& state)
{
    RecordFrames(state, Encoder::none);
}
BENCHMARK(RecordDrawn)->Name("Record/Drawn")->Arg(1200)->Arg(20000)->Unit(benchmark::kMillisecond);

void RecordGif(benchmark::State& state)
{
    RecordFrames(state, Encoder::own);
}
BENCHMARK(RecordGif)->Name("Record/Gif")->Arg(1200)->Arg(20000)->Unit(benchmark::kMillisecond);

void RecordGiflib(benchmark::State& state)
{
    RecordFrames(state, Encoder::giflib);
}
BENCHMARK(RecordGiflib)
    ->Name("Record/GifByGiflib")
    ->Arg(1200)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

// Keeps the median of every benchmark for the ratio table.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) {
                const auto& name = run.run_name;
                medians[name.function_name + (name.args.empty() ? "" : "/" + name.args)] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> medians;  // seconds
};

void PrintRatios(const std::map<std::string, double>& medians)
{
    const struct {
        const char* name;
        const char* baseline;
    } rows[] = {
        {"Draw/TypicalFrame", "Floor/Fill"},
        {"Draw/PathologicalFrame", "Floor/Fill"},
        {"Draw/PathologicalFrame", "Draw/TypicalFrame"},
        {"Draw/ClearWhole", "Floor/Fill"},
        {"Step/OneBody", "Floor/Fill"},
        {"Step/Frame", "Floor/Fill"},
        {"Show/ChangedColumns", "Floor/Copy"},
        {"Show/ChangedColumns", "Show/PaletteConversion"},
        {"Show/PaletteConversion", "Floor/Copy4"},
        {"Show/PaletteConversion", "Floor/Copy"},
        {"Frame/AfterASleep", "Frame/BackToBack"},
        {"Record/Gif/1200", "Record/Drawn/1200"},
        {"Record/Gif/1200", "Record/GifByGiflib/1200"},
        {"Record/Gif/20000", "Record/Drawn/20000"},
        {"Record/Gif/20000", "Record/GifByGiflib/20000"},
        {"Record/GifByGiflib/1200", "Record/Drawn/1200"},
    };
    std::printf("\n%-26s %12s   %-24s %12s %8s\n", "benchmark", "median", "baseline", "median",
                "ratio");
    for (const auto& row : rows) {
        const auto a = medians.find(row.name), b = medians.find(row.baseline);
        if (a == medians.end() || b == medians.end()) {
            continue;
        }
        std::printf("%-26s %10.3f us   %-24s %10.3f us %8.2f\n", row.name, a->second * 1e6,
                    row.baseline, b->second * 1e6, a->second / b->second);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Five repetitions and their aggregates unless told otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    bool given = false;
    for (int k = 1; k < argc; ++k) {
        given = given || std::strncmp(argv[k], "--benchmark_repetitions", 23) == 0;
    }
    if (!given) {
        args.push_back(repetitions.data());
        args.push_back(aggregates.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintRatios(reporter.medians);
    return 0;
}
