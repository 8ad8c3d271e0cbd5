// planeten-record, run as a real process.

#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "sim/planeten.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// In a child process: becomes the recorder with `args`.
[[noreturn]] void ExecRecorder(const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(RECORDER_PATH)};
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(RECORDER_PATH, argv.data());
    _exit(127);
}

// Runs the recorder with `args`; standard output goes to `stdoutFd` when it
// is given, else it is captured.
Result RunRecorder(const std::vector<std::string>& args, int stdoutFd = -1)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(stdoutFd >= 0 ? stdoutFd : out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        ExecRecorder(args);
    }
    close(out[1]);
    close(err[1]);
    Result result;
    // Standard error is small; read it after the output so neither blocks.
    result.out = ReadAll(out[0]);
    result.err = ReadAll(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

class Recorder : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char name[] = "/tmp/planeten-record-test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }

    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* entry = readdir(d)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(d);
        }
        return names;
    }

    std::string dir;
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(Recorder, BadArgumentsAreRefusedWithReasonAndStatusTwo)
{
    const std::string csv = dir + "/out.csv";
    const struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--frames", "10", "--csv", csv, "--speed", "2"}, "unknown option '--speed'"},
        {{"--frames", "10", "--csv"}, "option --csv needs a value"},
        {{"--frames"}, "option --frames needs a value"},
        {{"--frames", "-1", "--csv", csv}, "not a whole number from 0 up"},
        {{"--frames", "1.5", "--csv", csv}, "not a whole number from 0 up"},
        {{"--frames", "ten", "--csv", csv}, "not a whole number from 0 up"},
        {{"--frames", "", "--csv", csv}, "not a whole number from 0 up"},
        {{"--frames", "+3", "--csv", csv}, "not a whole number from 0 up"},
        {{"--frames", "99999999999999999999999", "--csv", csv}, "too large"},
        {{"--csv", csv}, "--frames is required"},
        {{"--frames", "3"}, "nothing to do"},
        {{"--frames", "3", "--frames", "4", "--csv", csv}, "given twice"},
        {{"--frames", "3", "--csv", csv, "--gif", csv}, "name the same file"},
        {{"--frames", "3", "--csv", ""}, "file name is empty"},
        {{"--frames=x", "--csv=" + csv}, "not a whole number"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const Result r = RunRecorder(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: planeten-record"), std::string::npos);
        EXPECT_EQ(r.err.substr(0, 16), "planeten-record:");
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(Files().empty());
    }
}

TEST_F(Recorder, HelpGoesToStandardOutput)
{
    const Result r = RunRecorder({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: planeten-record", 0), 0u);
    EXPECT_TRUE(r.err.empty());
}

TEST_F(Recorder, CsvHoldsEveryFrameFromTheStartingScene)
{
    const Result r = RunRecorder({"--frames", "2", "--csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) {
        rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 1u + 3u * 3u);
    EXPECT_EQ(rows[0], "frame,body,x,y,vx,vy,fx,fy");
    // Frame 0 is the scene as loaded, in shortest round-trip form.
    EXPECT_EQ(rows[1], "0,1,201,300,-1.5,-0.8,0,0");
    EXPECT_EQ(rows[2], "0,2,150,140,13,-1,0,0");
    EXPECT_EQ(rows[3], "0,3,402,300,5,9,0,0");

    // Frame 1 of body 2, by the reference step: read back bit for bit.
    ASSERT_EQ(rows[5].rfind("1,2,", 0), 0u);
    std::vector<float> values;
    std::istringstream fields(rows[5].substr(4));
    for (std::string field; std::getline(fields, field, ',');) {
        float v = 0;
        std::from_chars(field.data(), field.data() + field.size(), v);
        values.push_back(v);
    }
    const std::vector<float> expected = {0x1.31378ep+7f,  0x1.17a658p+7f, 0x1.a2b854p+3f,
                                         -0x1.809202p-1f, 0x1.b3343ep+0f, 0x1.3e92fap+2f};
    EXPECT_EQ(values, expected);
}

TEST_F(Recorder, FileIsWrittenWholeUnderItsNameOnly)
{
    const std::string csv = dir + "/course.csv";
    const Result r = RunRecorder({"--frames", "100", "--csv", csv});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"course.csv"});
    const Result again = RunRecorder({"--frames", "100", "--csv", "-"});
    EXPECT_EQ(Slurp(csv), again.out);
    struct stat info {};
    ASSERT_EQ(stat(csv.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IRUSR, 0u);
}

TEST_F(Recorder, FailedWritesReportAndLeaveNoPartialFile)
{
    // A directory that does not exist, and one that cannot be written.
    Result r = RunRecorder({"--frames", "3", "--csv", dir + "/missing/out.csv"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot create a file in"), std::string::npos) << r.err;

    r = RunRecorder({"--frames", "3", "--csv", dir});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;

    // A full disk: /dev/full refuses every write; the target keeps its text.
    if (access("/dev/full", W_OK) == 0) {
        const int full = open("/dev/full", O_WRONLY);
        r = RunRecorder({"--frames", "50000", "--csv", "-"}, full);
        close(full);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot write standard output"), std::string::npos) << r.err;
    }

    // An existing file survives a run that fails part-way: the GIF target
    // cannot be created, so neither output replaces anything.
    const std::string keep = dir + "/keep.csv";
    std::ofstream(keep) << "old\n";
    r = RunRecorder({"--frames", "3", "--csv", keep, "--gif", dir + "/missing/x.gif"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(Slurp(keep), "old\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"keep.csv"});
}

TEST_F(Recorder, ClosedPipeIsAnErrorNotSilence)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    const Result r = RunRecorder({"--frames", "1000", "--csv", "-"}, p[1]);
    close(p[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Broken pipe"), std::string::npos) << r.err;
}

TEST_F(Recorder, ProgressBarOnlyOnATerminal)
{
    // Long enough to pass the half second before a bar shows.
    const std::vector<std::string> args = {"--frames", "2000000", "--csv", "/dev/null"};
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(slave, STDERR_FILENO);
        ExecRecorder(args);
    }
    close(slave);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(shown.find("frame "), std::string::npos) << shown.substr(0, 200);
    EXPECT_NE(shown.find(" of 2000000"), std::string::npos);
    // The bar is wiped at the end, leaving the terminal's line clean.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");

    const Result piped = RunRecorder(args);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// The expected palette, as the window installs it.
constexpr std::array<std::array<int, 3>, 16> palette = {{
    {0, 0, 0},
    {0, 0, 176},
    {0, 176, 0},
    {0, 128, 128},
    {176, 0, 0},
    {128, 0, 128},
    {176, 96, 0},
    {192, 192, 192},
    {128, 128, 128},
    {0, 0, 255},
    {0, 255, 0},
    {0, 255, 255},
    {255, 0, 0},
    {255, 0, 255},
    {255, 255, 0},
    {255, 255, 255},
}};

TEST_F(Recorder, GifDecodesToExactlyTheFramesOfTheSurface)
{
    constexpr int frames = 60;
    const std::string gifPath = dir + "/run.gif";
    const std::string csvPath = dir + "/run.csv";
    const Result r =
        RunRecorder({"--frames", std::to_string(frames), "--gif", gifPath, "--csv", csvPath});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both outputs describe one run: the table's last frame is there too.
    EXPECT_NE(Slurp(csvPath).find("\n" + std::to_string(frames) + ",3,"), std::string::npos);

    int error = 0;
    GifFileType* gif = DGifOpenFileName(gifPath.c_str(), &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
    EXPECT_EQ(gif->SWidth, 600);
    EXPECT_EQ(gif->SHeight, 600);
    ASSERT_EQ(gif->ImageCount, frames);
    ASSERT_NE(gif->SColorMap, nullptr);
    ASSERT_EQ(gif->SColorMap->ColorCount, 16);
    for (int k = 0; k < 16; ++k) {
        const GifColorType c = gif->SColorMap->Colors[k];
        EXPECT_EQ((std::array<int, 3>{c.Red, c.Green, c.Blue}), palette[k]) << k;
    }

    // Loops for ever: the NETSCAPE2.0 block before the first image.
    bool loops = false;
    for (int k = 0; k + 1 < gif->SavedImages[0].ExtensionBlockCount; ++k) {
        const ExtensionBlock& block = gif->SavedImages[0].ExtensionBlocks[k];
        const ExtensionBlock& next = gif->SavedImages[0].ExtensionBlocks[k + 1];
        if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
            std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && next.ByteCount == 3 &&
            next.Bytes[0] == 1 && next.Bytes[1] == 0 && next.Bytes[2] == 0) {
            loops = true;
        }
    }
    EXPECT_TRUE(loops);

    // Composite every frame onto the canvas and compare with the surface
    // after the same frame, drawn here.
    std::vector<std::uint8_t> canvas(600 * 600, 0);
    planeten = PlanetenRc{};
    Initialisatie();
    ASSERT_TRUE(Graph::OpenSurface(600, 600));
    for (int f = 0; f < frames; ++f) {
        const SavedImage& image = gif->SavedImages[f];
        GraphicsControlBlock control{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, f, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, 5);
        EXPECT_EQ(control.DisposalMode, DISPOSE_DO_NOT);
        EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
        const GifImageDesc& d = image.ImageDesc;
        ASSERT_TRUE(d.Left >= 0 && d.Top >= 0 && d.Left + d.Width <= 600 &&
                    d.Top + d.Height <= 600);
        for (int y = 0; y < d.Height; ++y) {
            std::memcpy(&canvas[(d.Top + y) * 600 + d.Left], image.RasterBits + y * d.Width,
                        d.Width);
        }

        Graph::ClearScreen(0);
        for (int i = 1; i <= 3; ++i) {
            Stap(i);
            TekenPlaneet(planeten[i], false);
        }
        const surface::Surface s = Graph::CurrentSurface();
        ASSERT_TRUE(std::equal(canvas.begin(), canvas.end(), s.pixels)) << "frame " << f + 1;
        if (f > 0) {
            EXPECT_LT(d.Width * d.Height, 600 * 600) << "frame " << f + 1 << " stored whole";
        }
    }
    DGifCloseFile(gif, &error);
}

}  // namespace
