// planeten-record: runs the animation's course headless and exports it, as a
// table of every body's state per frame and as an animated GIF of the frames
// exactly as the window shows them.

#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "sim/planeten.h"
#include "tools/gif_writer.h"
#include "tools/output_file.h"
#include "tools/record_platform.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int surfaceSide = 600;
constexpr int frameDelayCentiseconds = 5;  // the program's 50 ms
constexpr const char* usage =
    "usage: planeten-record --frames N [--csv FILE] [--gif FILE] [--draw]\n"
    "  --frames N   frames to run after the starting scene (0 or more)\n"
    "  --csv FILE   each body's state per frame, frames 0 to N ('-' for standard output)\n"
    "  --gif FILE   frames 1 to N as a looping animated GIF ('-' for standard output)\n"
    "  --draw       draw every frame even when no GIF is written (soak tests)\n"
    "  --help       show this help\n";

struct Options {
    std::uint64_t frames = 0;
    bool framesGiven = false;
    std::optional<std::string> csv;
    std::optional<std::string> gif;
    bool draw = false;
};

struct UsageError {
    std::string message;
};

std::uint64_t parseFrames(std::string_view text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (status == std::errc::result_out_of_range) {
        throw UsageError{"frame count '" + std::string(text) + "' is too large"};
    }
    if (text.empty() || status != std::errc{} || stop != end) {
        throw UsageError{"frame count '" + std::string(text) + "' is not a whole number from 0 up"};
    }
    return value;
}

// Returns nothing when the user asked for help.
std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int k = 1; k < argc; ++k) {
        std::string_view arg = argv[k];
        std::optional<std::string_view> inlineValue;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        auto value = [&]() -> std::string {
            if (inlineValue) {
                return std::string(*inlineValue);
            }
            if (k + 1 >= argc) {
                throw UsageError{"option " + std::string(arg) + " needs a value"};
            }
            return argv[++k];
        };
        auto once = [&](bool given) {
            if (given) {
                throw UsageError{"option " + std::string(arg) + " is given twice"};
            }
        };
        if (arg == "--help" || arg == "-h") {
            return std::nullopt;
        }
        if (arg == "--frames") {
            once(options.framesGiven);
            options.frames = parseFrames(value());
            options.framesGiven = true;
        } else if (arg == "--csv") {
            once(options.csv.has_value());
            options.csv = value();
        } else if (arg == "--gif") {
            once(options.gif.has_value());
            options.gif = value();
        } else if (arg == "--draw" && !inlineValue) {
            options.draw = true;
        } else {
            throw UsageError{"unknown option '" + std::string(argv[k]) + "'"};
        }
    }
    if (!options.framesGiven) {
        throw UsageError{"--frames is required"};
    }
    if (!options.csv && !options.gif && !options.draw) {
        throw UsageError{"nothing to do: give --csv, --gif or --draw"};
    }
    for (const auto& name : {options.csv, options.gif}) {
        if (name && name->empty()) {
            throw UsageError{"an output file name is empty"};
        }
    }
    if (options.gif && !recorder::hasGifOutput()) {
        throw UsageError{"this build has no GIF output; --csv works"};
    }
    if (options.csv && options.gif && *options.csv == *options.gif) {
        throw UsageError{"--csv and --gif name the same file '" + *options.csv + "'"};
    }
    return options;
}

// Rows of the state table, gathered into large writes.
class CsvTable {
  public:
    explicit CsvTable(OutputFile& out) : out_(out) { buffer_.reserve(flushAt + 256); }

    bool header(std::string& error)
    {
        buffer_ += "frame,body,x,y,vx,vy,fx,fy\n";
        return flushIfFull(error);
    }

    bool frame(std::uint64_t frame, std::string& error)
    {
        for (int i = 1; i <= aantalPlaneten; ++i) {
            const PlaneetRc& p = planeten[i];
            number(frame);
            buffer_ += ',';
            number(static_cast<std::uint64_t>(i));
            for (float v : {p.pos.x, p.pos.y, p.snelheid.x, p.snelheid.y, p.kracht.x, p.kracht.y}) {
                buffer_ += ',';
                real(v);
            }
            buffer_ += '\n';
        }
        return flushIfFull(error);
    }

    bool finish(std::string& error)
    {
        const bool ok = out_.write(buffer_, error);
        buffer_.clear();
        return ok;
    }

  private:
    static constexpr std::size_t flushAt = std::size_t{1} << 20;

    void number(std::uint64_t value)
    {
        char text[24];
        const auto result = std::to_chars(text, text + sizeof text, value);
        buffer_.append(text, static_cast<std::size_t>(result.ptr - text));
    }

    // Shortest text that reads back as the same float.
    void real(float value)
    {
        char text[32];
        const auto result = std::to_chars(text, text + sizeof text, value);
        buffer_.append(text, static_cast<std::size_t>(result.ptr - text));
    }

    bool flushIfFull(std::string& error) { return buffer_.size() < flushAt || finish(error); }

    OutputFile& out_;
    std::string buffer_;
};

// A bar on standard error for long recordings, when it is a terminal.
class Progress {
  public:
    explicit Progress(std::uint64_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}

    void update(std::uint64_t done)
    {
        if (!shown_ || (done & 255) != 0) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::milliseconds(500) ||
            now - last_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_ = now;
        drawn_ = true;
        constexpr int width = 40;
        const double part = static_cast<double>(done) / static_cast<double>(total_);
        const int filled = static_cast<int>(part * width);
        std::fprintf(stderr, "\r[%.*s%*s] %3d%% frame %llu of %llu", filled,
                     "########################################", width - filled, "",
                     static_cast<int>(part * 100.0), static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(total_));
    }

    void finish()
    {
        if (drawn_) {
            std::fputs("\r\033[K", stderr);
        }
    }

  private:
    std::uint64_t total_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "planeten-record: %s\n", message.c_str());
    return 1;
}

int record(const Options& options)
{
    std::string error;
    OutputFile csvFile, gifFile;
    if ((options.csv && !csvFile.open(*options.csv, error)) ||
        (options.gif && !gifFile.open(*options.gif, error))) {
        return fail(error);
    }
    CsvTable table(csvFile);
    GifWriter gif;
    const bool drawing = options.gif || options.draw;

    Initialisatie();
    if (drawing && !Graph::OpenSurface(surfaceSide, surfaceSide)) {
        return fail("cannot make the drawing surface");
    }
    if (options.csv && !(table.header(error) && table.frame(0, error))) {
        return fail(error);
    }
    if (options.gif &&
        !gif.open(gifFile, surfaceSide, surfaceSide, frameDelayCentiseconds, error)) {
        return fail(error);
    }

    Progress progress(options.frames);
    for (std::uint64_t frame = 1; frame <= options.frames; ++frame) {
        if (drawing) {
            Graph::ClearScreen(0);
        }
        for (int i = 1; i <= aantalPlaneten; ++i) {
            Stap(i);
            if (drawing) {
                TekenPlaneet(planeten[i], false);
            }
        }
        if (options.csv && !table.frame(frame, error)) {
            return fail(error);
        }
        if (options.gif && !gif.addFrame(Graph::CurrentSurface(), error)) {
            return fail(error);
        }
        progress.update(frame);
    }
    progress.finish();

    if (options.csv && !(table.finish(error) && csvFile.commit(error))) {
        return fail(error);
    }
    if (options.gif && !(gif.close(error) && gifFile.commit(error))) {
        return fail(error);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<Options> options;
    try {
        options = parse(argc, argv);
    } catch (const UsageError& problem) {
        std::fprintf(stderr, "planeten-record: %s\n%s", problem.message.c_str(), usage);
        return 2;
    }
    if (!options) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    recorder::prepareProcess();
    return record(*options);
}
