// planeten-record: runs the animation's course headless and exports it, as a
// table of every body's state per frame, a table of the energy and momentum
// per frame, a picture of the whole course, and an animated GIF of the frames
// exactly as the window shows them. It can start recording at any frame.

#include "draw/tekenplaneet.h"
#include "platform/files.h"
#include "platform/graph.h"
#include "sim/planeten.h"
#include "tools/course.h"
#include "tools/gif_writer.h"
#include "tools/output_file.h"
#include "tools/png_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int surfaceSide = 600;
constexpr int frameDelayCentiseconds = 5;  // the program's 50 ms
constexpr const char* usage =
    "usage: planeten-record --frames N [--from K] [--csv FILE] [--energy FILE] [--course FILE]\n"
    "                       [--gif FILE] [--draw]\n"
    "  --frames N      frames to run after frame K (0 or more, 1 or more with --gif):\n"
    "                  the tables and the course take frames K to K+N, N+1 frames,\n"
    "                  the GIF frames K+1 to K+N, N frames\n"
    "  --from K        first run K frames unrecorded (default 0; frame 0 is the start)\n"
    "  --csv FILE      each body's state per frame, frames K to K+N\n"
    "  --energy FILE   energy, momentum and angular momentum per frame, frames K to K+N\n"
    "  --course FILE   a PNG picture of the three paths over frames K to K+N\n"
    "  --gif FILE      frames K+1 to K+N as a looping animated GIF\n"
    "  --draw          draw every frame even when no GIF is written (soak tests)\n"
    "  --help          show this help\n"
    "  A FILE of '-' is standard output. From frame 24805174 on, the course is no\n"
    "  longer finite: the tables hold inf, -inf and nan, and the bodies are not drawn.\n";

struct Options {
    std::uint64_t frames = 0;
    bool framesGiven = false;
    std::uint64_t from = 0;
    bool fromGiven = false;
    std::optional<std::string> csv;
    std::optional<std::string> energy;
    std::optional<std::string> course;
    std::optional<std::string> gif;
    bool draw = false;
};

struct UsageError {
    std::string message;
};

std::uint64_t parseFrames(std::string_view text, const char* what = "frame count")
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (status == std::errc::result_out_of_range) {
        throw UsageError{std::string(what) + " '" + std::string(text) + "' is too large"};
    }
    if (text.empty() || status != std::errc{} || stop != end) {
        throw UsageError{std::string(what) + " '" + std::string(text) +
                         "' is not a whole number from 0 up"};
    }
    return value;
}

// Returns nothing when the user asked for help.
std::optional<Options> parse(const std::vector<std::string>& args)
{
    Options options;
    const std::size_t count = args.size();
    for (std::size_t k = 1; k < count; ++k) {
        std::string_view arg = args[k];
        std::optional<std::string_view> inlineValue;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        auto value = [&]() -> std::string {
            if (inlineValue) {
                return std::string(*inlineValue);
            }
            // An option after it means the value was left out ("./--x" or
            // "--csv=--x" names such a file).
            if (k + 1 >= count || args[k + 1].starts_with("--")) {
                throw UsageError{"option " + std::string(arg) + " needs a value"};
            }
            return args[++k];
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
        } else if (arg == "--from") {
            once(options.fromGiven);
            options.from = parseFrames(value(), "start frame");
            options.fromGiven = true;
        } else if (arg == "--csv") {
            once(options.csv.has_value());
            options.csv = value();
        } else if (arg == "--energy") {
            once(options.energy.has_value());
            options.energy = value();
        } else if (arg == "--course") {
            once(options.course.has_value());
            options.course = value();
        } else if (arg == "--gif") {
            once(options.gif.has_value());
            options.gif = value();
        } else if (arg == "--draw" && !inlineValue) {
            options.draw = true;
        } else {
            throw UsageError{"unknown option '" + args[k] + "'"};
        }
    }
    if (!options.framesGiven) {
        throw UsageError{"--frames is required"};
    }
    if (options.from > std::numeric_limits<std::uint64_t>::max() - options.frames) {
        throw UsageError{"start frame " + std::to_string(options.from) + " plus " +
                         std::to_string(options.frames) + " frames is too large"};
    }
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
        {"--csv", &options.csv},
        {"--energy", &options.energy},
        {"--course", &options.course},
        {"--gif", &options.gif},
    };
    if (!options.draw && std::none_of(std::begin(outputs), std::end(outputs),
                                      [](const auto& o) { return o.second->has_value(); })) {
        throw UsageError{"nothing to do: give --csv, --energy, --course, --gif or --draw"};
    }
    for (const auto& [option, name] : outputs) {
        if (*name && (*name)->empty()) {
            throw UsageError{"an output file name is empty"};
        }
    }
    if (options.gif && options.frames == 0) {
        // The GIF holds the frames after K as the window shows them: none.
        throw UsageError{"--gif needs --frames 1 or more: it holds frames K+1 to K+N"};
    }
    if (options.course && !hasPngOutput()) {
        throw UsageError{"this build has no PNG output; --course needs it"};
    }
    // Two outputs into one file would leave one of them, or both mixed: the
    // same name, or two names of one file (a link, "./a", "-" and the file
    // standard output goes to).
    std::optional<files::Place> places[std::size(outputs)];
    for (std::size_t a = 0; a < std::size(outputs); ++a) {
        if (*outputs[a].second) {
            places[a] = files::placeOf(**outputs[a].second);
        }
    }
    for (std::size_t a = 0; a < std::size(outputs); ++a) {
        for (std::size_t b = a + 1; b < std::size(outputs); ++b) {
            const auto& first = *outputs[a].second;
            const auto& second = *outputs[b].second;
            if (!first || !second) {
                continue;
            }
            if (*first == *second || (places[a] && places[a] == places[b])) {
                throw UsageError{std::string(outputs[a].first) + " and " + outputs[b].first +
                                 " name the same file '" + *first + "'" +
                                 (*first == *second ? "" : " ('" + *second + "')")};
            }
        }
    }
    return options;
}

// Rows of a table, gathered into large writes.
class Table {
  public:
    explicit Table(OutputFile& out) : out_(out) { buffer_.reserve(flushAt + 256); }

    bool header(const char* columns, std::string& error)
    {
        buffer_ += columns;
        buffer_ += '\n';
        return flushIfFull(error);
    }

    bool finish(std::string& error)
    {
        const bool ok = out_.write(buffer_, error);
        buffer_.clear();
        return ok;
    }

  protected:
    static constexpr std::size_t flushAt = std::size_t{1} << 20;

    void number(std::uint64_t value)
    {
        char text[24];
        const auto result = std::to_chars(text, text + sizeof text, value);
        buffer_.append(text, static_cast<std::size_t>(result.ptr - text));
    }

    // Shortest text that reads back as the same float or double. A NaN is
    // "nan" whatever its sign bit, which differs between processors and
    // means nothing.
    template <typename Real> void real(Real value)
    {
        if (std::isnan(value)) {
            buffer_ += "nan";
            return;
        }
        char text[32];
        const auto result = std::to_chars(text, text + sizeof text, value);
        buffer_.append(text, static_cast<std::size_t>(result.ptr - text));
    }

    bool flushIfFull(std::string& error) { return buffer_.size() < flushAt || finish(error); }

    std::string buffer_;

  private:
    OutputFile& out_;
};

// Each body's state per frame.
class CsvTable : public Table {
  public:
    using Table::Table;

    static constexpr const char* columns = "frame,body,x,y,vx,vy,fx,fy";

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
};

// The energy and momenta of the stored state per frame, in double precision
// and pixel units. The potential uses the step's constant of attraction,
// 1000, and the true distance of the stored positions.
class EnergyTable : public Table {
  public:
    using Table::Table;

    static constexpr const char* columns = "frame,kinetic,potential,total,px,py,angular";

    bool frame(std::uint64_t frame, std::string& error)
    {
        double kinetic = 0.0, potential = 0.0, px = 0.0, py = 0.0, angular = 0.0;
        for (int i = 1; i <= aantalPlaneten; ++i) {
            const PlaneetRc& p = planeten[i];
            const double m = p.massa, x = p.pos.x, y = p.pos.y;
            const double vx = p.snelheid.x, vy = p.snelheid.y;
            kinetic += m * (vx * vx + vy * vy) / 2.0;
            px += m * vx;
            py += m * vy;
            angular += m * (x * vy - y * vx);
            for (int j = i + 1; j <= aantalPlaneten; ++j) {
                const PlaneetRc& q = planeten[j];
                const double dx = double{q.pos.x} - x, dy = double{q.pos.y} - y;
                potential -= 1000.0 * m * double{q.massa} / std::sqrt(dx * dx + dy * dy);
            }
        }
        number(frame);
        for (double v : {kinetic, potential, kinetic + potential, px, py, angular}) {
            buffer_ += ',';
            real(v);
        }
        buffer_ += '\n';
        return flushIfFull(error);
    }
};

// A bar on standard error for long recordings, when it is a terminal.
class Progress {
  public:
    explicit Progress(std::uint64_t total) : total_(total), shown_(files::standardErrorIsTerminal())
    {
    }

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
    files::writeError("planeten-record: " + message + "\n");
    return 1;
}

void stepAll()
{
    for (int i = 1; i <= aantalPlaneten; ++i) {
        Stap(i);
    }
}

// Draws the course picture over the recorded frames, stepping them again
// from the state at the first: the paths are fitted to places only known at
// the end, and stepping is cheaper than keeping every place.
surface::Surface drawCourse(CoursePicture& picture, const PlanetenRc& first, std::uint64_t frames)
{
    planeten = first;
    picture.begin(planeten);
    for (std::uint64_t frame = 1; frame <= frames; ++frame) {
        stepAll();
        picture.add(planeten);
    }
    return picture.finish();
}

int record(const Options& options)
{
    std::string error;
    OutputFile csvFile, energyFile, courseFile, gifFile;
    if ((options.csv && !csvFile.open(*options.csv, error)) ||
        (options.energy && !energyFile.open(*options.energy, error)) ||
        (options.course && !courseFile.open(*options.course, error)) ||
        (options.gif && !gifFile.open(*options.gif, error))) {
        return fail(error);
    }
    Progress progress(options.from + options.frames);
    // The bar goes before the reason is written, not under it.
    auto failed = [&progress](const std::string& message) {
        progress.finish();
        return fail(message);
    };
    CsvTable table(csvFile);
    EnergyTable energy(energyFile);
    CoursePicture course;
    GifWriter gif;
    std::vector<surface::Extent> changes(surfaceSide);
    const bool drawing = options.gif || options.draw;

    Initialisatie();
    for (std::uint64_t frame = 1; frame <= options.from; ++frame) {
        stepAll();
        progress.update(frame);
    }
    const PlanetenRc first = planeten;

    if (drawing && !Graph::OpenSurface(surfaceSide, surfaceSide)) {
        return failed("cannot make the drawing surface");
    }
    if (options.csv &&
        !(table.header(CsvTable::columns, error) && table.frame(options.from, error))) {
        return failed(error);
    }
    if (options.energy &&
        !(energy.header(EnergyTable::columns, error) && energy.frame(options.from, error))) {
        return failed(error);
    }
    if (options.gif &&
        !gif.open(gifFile, surfaceSide, surfaceSide, frameDelayCentiseconds, error)) {
        return failed(error);
    }
    if (options.course) {
        course.include(planeten);
    }

    for (std::uint64_t frame = options.from + 1; frame - options.from <= options.frames; ++frame) {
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
            return failed(error);
        }
        if (options.energy && !energy.frame(frame, error)) {
            return failed(error);
        }
        if (options.course) {
            course.include(planeten);
        }
        if (options.gif) {
            Graph::TakeChanges(changes);
            if (!gif.addFrame(Graph::CurrentSurface(), error, changes)) {
                return failed(error);
            }
        }
        progress.update(frame);
    }
    progress.finish();

    // Every output written and closed before any replaces its target: a
    // run that fails replaces none.
    if ((options.csv && !(table.finish(error) && csvFile.finish(error))) ||
        (options.energy && !(energy.finish(error) && energyFile.finish(error))) ||
        (options.course &&
         !(writePng(courseFile, drawCourse(course, first, options.frames), error) &&
           courseFile.finish(error))) ||
        (options.gif && !(gif.close(error) && gifFile.finish(error)))) {
        return fail(error);
    }
    // And every target still one this process may replace: one found
    // read-only only when its turn came would leave those before it
    // replaced.
    const std::array<OutputFile*, 4> outputs = {&csvFile, &energyFile, &courseFile, &gifFile};
    for (const OutputFile* file : outputs) {
        if (!file->mayCommit(error)) {
            return fail(error);
        }
    }
    for (OutputFile* file : outputs) {
        if (!file->commit(error)) {
            return fail(error);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // An interrupted run leaves no temporary file behind; a closed pipe is
    // an error with its reason, help included.
    files::prepareProcess(abandonAllOutputFiles);
    std::optional<Options> options;
    try {
        options = parse(files::arguments(argc, argv));
    } catch (const UsageError& problem) {
        files::writeError("planeten-record: " + problem.message + "\n" + usage);
        return 2;
    }
    if (!options) {
        // Help lost to a full disk or a closed pipe fails as any output does.
        if (std::fputs(usage, stdout) < 0 || std::fflush(stdout) != 0) {
            return fail(std::string("cannot write standard output: ") + std::strerror(errno));
        }
        return 0;
    }
    return record(*options);
}
