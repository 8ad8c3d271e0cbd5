// planeten-record, run as a real process.

#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "sim/planeten.h"
#include "tests/giflib_writer.h"
#include "tools/gif_writer.h"
#include "tools/output_file.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <limits>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

// Waits until `fd` has something to read.
bool AwaitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 60000) == 1 && (p.revents & POLLIN) != 0;
}

// In a child process: becomes the recorder with `args` (in a cross build,
// the emulator that runs it, with its words before the recorder's path).
// The recorder's command line, made before a fork: the child of a process
// with threads may only do what is safe in a signal handler, and allocating
// is not (the allocator's lock may be held by a thread the child lacks).
class RecorderCommand {
  public:
    // `environment` is added to the test's own ("NAME=value" each).
    // `program`: the recorder's path, if not the one built.
    explicit RecorderCommand(const std::vector<std::string>& args,
                             const std::vector<std::string>& environment = {},
                             const std::string& program = RECORDER_PATH)
    {
        std::istringstream emulator(RECORDER_EMULATOR);
        for (std::string word; emulator >> word;) {
            words_.push_back(word);
        }
        words_.push_back(program);
        words_.insert(words_.end(), args.begin(), args.end());
        for (auto& w : words_) {
            argv_.push_back(w.data());
        }
        argv_.push_back(nullptr);
        for (char** e = environ; *e != nullptr; ++e) {
            environment_.emplace_back(*e);
        }
        environment_.insert(environment_.end(), environment.begin(), environment.end());
        for (auto& e : environment_) {
            envp_.push_back(e.data());
        }
        envp_.push_back(nullptr);
    }

    RecorderCommand(const RecorderCommand&) = delete;
    RecorderCommand& operator=(const RecorderCommand&) = delete;

    [[noreturn]] void exec() const
    {
        execvpe(argv_[0], argv_.data(), envp_.data());
        _exit(127);
    }

  private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
    std::vector<std::string> environment_;
    std::vector<char*> envp_;
};

// A user without root, for what such a user may do: nobody when the tests
// run as root (as CI runs them), else the tests' own user.
struct User {
    uid_t uid;
    gid_t gid;
};

const bool runAsRoot = geteuid() == 0;
const User unprivileged = runAsRoot ? User{65534, 65534} : User{geteuid(), getegid()};

// In a child process: becomes `user`, with no other groups.
void Become(const User& user)
{
    if (geteuid() == user.uid) {
        return;
    }
    if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
        _exit(126);
    }
}

// How the recorder is started: standard output to `stdoutFd` when it is
// given, else captured; the descriptors in `closed` closed; as `user` when
// one is given; with `environment` added.
struct Launch {
    int stdoutFd = -1;
    std::vector<int> closed{};
    const User* user = nullptr;
    std::vector<std::string> environment{};
    std::string program = RECORDER_PATH;
};

Result RunRecorder(const std::vector<std::string>& args, const Launch& launch)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return {};
    }
    const RecorderCommand command(args, launch.environment, launch.program);
    const pid_t child = fork();
    if (child == 0) {
        dup2(launch.stdoutFd >= 0 ? launch.stdoutFd : out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        for (int fd : launch.closed) {
            close(fd);
        }
        if (launch.user != nullptr) {
            Become(*launch.user);
        }
        command.exec();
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

// Runs the recorder with `args`; standard output goes to `stdoutFd` when it
// is given, else it is captured. The descriptors in `closed` are closed.
Result RunRecorder(const std::vector<std::string>& args, int stdoutFd = -1,
                   const std::vector<int>& closed = {})
{
    return RunRecorder(args, Launch{.stdoutFd = stdoutFd, .closed = closed});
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

// The names in `folder`, hidden ones too, sorted.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// With a folder of the unprivileged user's own, `home`, in which they may
// make files, as anyone may in theirs.
class RecorderAsUser : public Recorder {
  protected:
    void SetUp() override
    {
        Recorder::SetUp();
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        home = dir + "/home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(chown(home.c_str(), unprivileged.uid, unprivileged.gid), 0);
        // A copy of the recorder the user may reach: the build tree may lie
        // in a folder only its owner enters (a clone in a private temporary
        // folder).
        char name[] = "/tmp/planeten-record-bin.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        bin = name;
        ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
        program = bin + "/planeten-record";
        std::ifstream from(RECORDER_PATH, std::ios::binary);
        std::ofstream(program, std::ios::binary) << from.rdbuf();
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }

    void TearDown() override
    {
        Recorder::TearDown();
        std::system(("rm -rf '" + bin + "'").c_str());
    }

    // Makes `path` hold `text` with `mode`, the user's or root's.
    static void Make(const std::string& path, const std::string& text, mode_t mode,
                     bool users = true)
    {
        unlink(path.c_str());
        std::ofstream(path) << text;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        if (users) {
            ASSERT_EQ(chown(path.c_str(), unprivileged.uid, unprivileged.gid), 0);
        }
    }

    // Runs the recorder as the user; a run that could not even start (a
    // recorder in a folder the user may not enter) says so.
    Result RunAsUser(const std::vector<std::string>& args) const
    {
        Result r = RunRecorder(args, Launch{.user = &unprivileged, .program = program});
        EXPECT_NE(r.status, 126) << "cannot become user " << unprivileged.uid;
        EXPECT_NE(r.status, 127) << "user " << unprivileged.uid << " cannot run " << program;
        return r;
    }

    std::string home;
    std::string bin;
    std::string program;
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t StartRecorder(const std::vector<std::string>& args, mode_t mask = 022)
{
    const RecorderCommand command(args);
    const pid_t child = fork();
    if (child == 0) {
        umask(mask);
        const rlimit noCore{0, 0};  // SIGQUIT would leave one behind
        setrlimit(RLIMIT_CORE, &noCore);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        command.exec();
    }
    return child;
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
        {{"--frames", "3", "--from", "-1", "--csv", csv}, "start frame '-1' is not a whole number"},
        {{"--frames", "3", "--from", "1e3", "--csv", csv}, "start frame '1e3' is not a whole"},
        {{"--frames", "3", "--from", "", "--csv", csv}, "start frame '' is not a whole number"},
        {{"--frames", "3", "--from", "18446744073709551616", "--csv", csv}, "too large"},
        {{"--frames", "2", "--from", "18446744073709551614", "--csv", csv},
         "start frame 18446744073709551614 plus 2 frames is too large"},
        {{"--frames", "3", "--from", "1", "--from", "2", "--csv", csv}, "given twice"},
        {{"--frames", "3", "--from"}, "option --from needs a value"},
        {{"--frames", "3", "--from", "5"}, "nothing to do"},
        {{"--frames", "3", "--csv", csv, "--energy", csv}, "--csv and --energy name the same"},
        {{"--frames", "3", "--energy", "-", "--csv", "-"}, "--csv and --energy name the same"},
        {{"--frames", "3", "--course", csv, "--gif", csv}, "--course and --gif name the same"},
        {{"--frames", "3", "--energy", ""}, "file name is empty"},
        {{"--frames", "3", "--course", ""}, "file name is empty"},
        {{"--frames", "3", "--course", csv, "--course", csv}, "given twice"},
        // A value left out: the next option is not taken for a file name.
        {{"--frames", "3", "--csv", "--energy", csv}, "option --csv needs a value"},
        {{"--frames", "3", "--gif", "--draw"}, "option --gif needs a value"},
        {{"--frames", "--csv", csv}, "option --frames needs a value"},
        // The GIF holds frames K+1 to K+N: with none it would be no picture
        // at all, which viewers refuse.
        {{"--frames", "0", "--gif", dir + "/g.gif"}, "--gif needs --frames 1 or more"},
        {{"--from", "5", "--frames", "0", "--csv", csv, "--gif", dir + "/g.gif"},
         "--gif needs --frames 1 or more"},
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

TEST_F(Recorder, HelpThatCannotBeWrittenFails)
{
    // As any other output: a full disk or a closed pipe is a failure, with
    // its reason, not a silent death.
    int closedPipe[2];
    ASSERT_EQ(pipe(closedPipe), 0);
    close(closedPipe[0]);
    const int full = open("/dev/full", O_WRONLY);
    const struct Case {
        int out;
        int error;
    } cases[] = {{full, ENOSPC}, {closedPipe[1], EPIPE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        if (c.out < 0) {
            continue;  // no /dev/full here
        }
        const Result r = RunRecorder({"--help"}, c.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("planeten-record: cannot write standard output: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(std::strerror(c.error)), std::string::npos) << r.err;
    }
    close(closedPipe[1]);
    if (full >= 0) {
        close(full);
    }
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

    // A folder that is there but takes no new file: the reason names the
    // target, and says nothing of a file or folder that is not there.
    if (access("/proc/version", F_OK) == 0) {
        r = RunRecorder({"--frames", "3", "--csv", "/proc/version"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("planeten-record: cannot replace /proc/version: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find(std::strerror(ENOENT)), std::string::npos) << r.err;
        if (runAsRoot) {
            EXPECT_EQ(r.err, "planeten-record: cannot replace /proc/version: cannot create a file "
                             "in /proc/: the folder takes no new files\n");
        }
        r = RunRecorder({"--frames", "3", "--csv", "/proc/new.csv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "planeten-record: cannot create a file in /proc/: the folder takes no "
                         "new files\n");
    }

    // A full disk: /dev/full refuses every write; the target keeps its text.
    if (access("/dev/full", W_OK) == 0) {
        const int full = open("/dev/full", O_WRONLY);
        for (const char* output : {"--csv", "--energy", "--course", "--gif"}) {
            SCOPED_TRACE(output);
            r = RunRecorder({"--frames", "50000", output, "-"}, full);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("cannot write standard output"), std::string::npos) << r.err;
        }
        close(full);
    }

    // An existing file survives a run that fails part-way, whichever output
    // fails and however late: no output replaces anything.
    const std::string keep = dir + "/keep.csv";
    const std::string keepToo = dir + "/keep.png";
    const std::vector<std::vector<std::string>> failing = {
        {"--csv", keep, "--gif", dir + "/missing/x.gif"},  // cannot be created
        {"--csv", keep, "--course", keepToo, "--gif", "/dev/full"},
        {"--course", keepToo, "--csv", keep, "--energy", "/dev/full"},
    };
    for (const auto& outputs : failing) {
        SCOPED_TRACE(outputs.back());
        if (outputs.back() == "/dev/full" && access("/dev/full", W_OK) != 0) {
            continue;
        }
        std::ofstream(keep) << "old\n";
        std::ofstream(keepToo) << "old too\n";
        std::vector<std::string> args = {"--frames", "3"};
        args.insert(args.end(), outputs.begin(), outputs.end());
        r = RunRecorder(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(Slurp(keep), "old\n");
        EXPECT_EQ(Slurp(keepToo), "old too\n");
        std::vector<std::string> files = Files();
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"keep.csv", "keep.png"}));
    }
}

TEST_F(Recorder, AFlushToTheDiskThatFailsReplacesNothing)
{
    // The data is on the disk before any target is replaced; a disk that
    // cannot take it (a preloaded fsync that fails with EIO) fails the run.
    const std::string csv = dir + "/a.csv", energy = dir + "/a.energy", gif = dir + "/a.gif";
    for (const std::string& name : {csv, energy, gif}) {
        std::ofstream(name) << "old\n";
    }
    const Result r =
        RunRecorder({"--frames", "3", "--csv", csv, "--energy", energy, "--gif", gif},
                    Launch{.environment = {std::string("LD_PRELOAD=") + FAILING_FSYNC_PATH}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "planeten-record: cannot write " + csv + ": " + std::strerror(EIO) + "\n");
    for (const std::string& name : {csv, energy, gif}) {
        EXPECT_EQ(Slurp(name), "old\n") << name;
    }
    EXPECT_EQ(Files().size(), 3u);
}

TEST_F(Recorder, TwoNamesOfOneFileAreRefused)
{
    // Two outputs into one file would leave only the one written last, or
    // both mixed in one stream.
    const std::string a = dir + "/a.csv";
    std::ofstream(a) << "old\n";
    ASSERT_EQ(link(a.c_str(), (dir + "/hard.csv").c_str()), 0);
    ASSERT_EQ(symlink("a.csv", (dir + "/soft.csv").c_str()), 0);
    // Links that lead to a file not there yet, which writing makes.
    ASSERT_EQ(symlink("x.csv", (dir + "/dangling.csv").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../dangling.csv", (dir + "/sub/chain.csv").c_str()), 0);
    const std::string out = dir + "/out.txt";
    const struct Case {
        std::string first, second;
        bool standardOutputToOut;
    } cases[] = {
        {a, dir + "/./a.csv", false},
        {a, dir + "/hard.csv", false},
        {a, dir + "/soft.csv", false},
        {dir + "/new.csv", dir + "/../" + dir.substr(dir.rfind('/') + 1) + "/new.csv", false},
        {"-", out, true},
        {"-", "/dev/fd/1", false},
        {dir + "/x.csv", dir + "/dangling.csv", false},
        {dir + "/dangling.csv", dir + "/sub/chain.csv", false},
        {dir + "/sub/chain.csv", dir + "/x.csv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " " + c.second);
        const int target = c.standardOutputToOut ? open(out.c_str(), O_WRONLY | O_CREAT, 0644) : -1;
        const Result r =
            RunRecorder({"--frames", "3", "--csv", c.first, "--energy", c.second}, target);
        if (target >= 0) {
            close(target);
            EXPECT_EQ(Slurp(out), "");
            unlink(out.c_str());
        }
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("--csv and --energy name the same file"), std::string::npos) << r.err;
        EXPECT_EQ(Slurp(a), "old\n");
        EXPECT_EQ(Files().size(), 5u);
        EXPECT_EQ(NamesIn(dir + "/sub"), std::vector<std::string>{"chain.csv"});
    }
}

TEST_F(Recorder, ALinkStaysALinkAndTheFileItLeadsToIsReplaced)
{
    const std::string csv = RunRecorder({"--frames", "3", "--csv", "-"}).out;
    std::ofstream(dir + "/real.csv") << "old\n";
    ASSERT_EQ(symlink("real.csv", (dir + "/link.csv").c_str()), 0);
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/here").c_str()), 0);
    ASSERT_EQ(symlink("here/link.csv", (dir + "/chain.csv").c_str()), 0);
    ASSERT_EQ(symlink("later.csv", (dir + "/dangling.csv").c_str()), 0);
    const struct Case {
        const char* given;
        const char* written;
    } cases[] = {
        {"link.csv", "real.csv"},
        {"chain.csv", "real.csv"},
        {"dangling.csv", "later.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::ofstream(dir + "/real.csv") << "old\n";
        const Result r = RunRecorder({"--frames", "3", "--csv", dir + "/" + c.given});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Slurp(dir + "/" + c.written), csv);
        for (const char* name : {"link.csv", "chain.csv", "dangling.csv", "here"}) {
            struct stat info {};
            ASSERT_EQ(lstat((dir + "/" + name).c_str(), &info), 0) << name;
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
        }
    }
    EXPECT_EQ(Files().size(), 6u);
}

TEST_F(Recorder, LinksThatGoRoundInALoopAreAnErrorAndNothingIsWritten)
{
    // Writing through such a name fails as the system's own calls do; the
    // links stay links, and the other output is not replaced either.
    ASSERT_EQ(symlink("b", (dir + "/a").c_str()), 0);
    ASSERT_EQ(symlink("a", (dir + "/b").c_str()), 0);
    ASSERT_EQ(symlink("self", (dir + "/self").c_str()), 0);
    ASSERT_EQ(symlink("a", (dir + "/into").c_str()), 0);
    ASSERT_EQ(symlink("there", (dir + "/here").c_str()), 0);  // folders
    ASSERT_EQ(symlink("here", (dir + "/there").c_str()), 0);
    const std::string keep = dir + "/keep.csv";
    for (const char* name : {"a", "b", "self", "into", "here/x.csv"}) {
        SCOPED_TRACE(name);
        std::ofstream(keep) << "old\n";
        const std::string target = dir + "/" + name;
        const Result r = RunRecorder({"--frames", "3", "--csv", keep, "--energy", target});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "planeten-record: cannot write " + target + ": " + std::strerror(ELOOP) + "\n");
        EXPECT_EQ(Slurp(keep), "old\n");
        EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"a", "b", "here", "into", "keep.csv",
                                                          "self", "there"}));
        for (const char* link : {"a", "b", "self", "into", "here", "there"}) {
            struct stat info {};
            ASSERT_EQ(lstat((dir + "/" + link).c_str(), &info), 0) << link;
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
        }
    }
}

TEST_F(Recorder, NamesOfTheFileStandardOutputGoesToWriteToIt)
{
    // As a shell's "> out.txt" with "--csv /dev/stdout": the table lands in
    // out.txt, and the name given (a link into /proc) stays as it was.
    const std::string csv = RunRecorder({"--frames", "3", "--csv", "-"}).out;
    const std::string out = dir + "/out.txt";
    ASSERT_EQ(symlink("/proc/self/fd/1", (dir + "/stdout").c_str()), 0);
    for (const std::string& name : {dir + "/stdout", std::string("/dev/fd/1"), out}) {
        SCOPED_TRACE(name);
        const int target = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(target, 0);
        const Result r = RunRecorder({"--frames", "3", "--csv", name}, target);
        close(target);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Slurp(out), csv);
        struct stat info {};
        ASSERT_EQ(lstat((dir + "/stdout").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
}

TEST_F(Recorder, LongestNamesAreWritten)
{
    // The temporary file's longer name must not stand in the way of a name
    // the file system takes: 255 bytes, in one-byte and two-byte letters.
    const std::string csv = RunRecorder({"--frames", "3", "--csv", "-"}).out;
    std::string twoByte;
    while (twoByte.size() < 254) {
        twoByte += "\xc3\xa9";  // é
    }
    for (const std::string& name : {std::string(255, 'x'), twoByte + "x"}) {
        SCOPED_TRACE(name.size());
        const Result r = RunRecorder({"--frames", "3", "--csv", dir + "/" + name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Slurp(dir + "/" + name), csv);
        EXPECT_EQ(Files(), std::vector<std::string>{name});
        unlink((dir + "/" + name).c_str());
    }
}

TEST_F(Recorder, NonBlockingStandardOutputWaitsForItsReader)
{
    // A pipe handed over non-blocking (by a program that shares it) is full
    // while its reader is busy: the run waits for it instead of failing.
    const std::string expected = RunRecorder({"--frames", "20000", "--csv", "-"}).out;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    const int capacity = fcntl(p[0], F_GETPIPE_SZ);
    std::atomic<bool> ended{false};
    std::string got;
    std::thread reader([&] {
        // Read only once the pipe is full: the run has met a full pipe.
        for (int held = 0; held < capacity && !ended;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ioctl(p[0], FIONREAD, &held);
        }
        got = ReadAll(p[0]);
    });
    const Result r = RunRecorder({"--frames", "20000", "--csv", "-"}, p[1]);
    ended = true;
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
}

TEST_F(Recorder, AReplacedFileKeepsItsPermissions)
{
    for (mode_t mode : {0600, 0640, 0664, 0400}) {
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        const std::string csv = dir + "/kept.csv";
        std::ofstream(csv) << "old\n";
        ASSERT_EQ(chmod(csv.c_str(), mode), 0);
        const pid_t child = StartRecorder({"--frames", "3", "--csv", csv}, 022);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        struct stat info {};
        ASSERT_EQ(stat(csv.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_NE(Slurp(csv), "old\n");
        unlink(csv.c_str());
    }
}

TEST_F(RecorderAsUser, AFileTheUserMayNotWriteIsRefusedBeforeAnythingIsReplaced)
{
    // As the shell's ">" would refuse it: writing a new file and renaming it
    // over the target must not let the user do more than writing to it. The
    // refused target comes last, after an output the user may replace,
    // which is left as it was too, and the run writes nothing at all, not
    // even to standard output. Root ignores a file's mode, so only root can
    // make another user's file, and only for a user that is not root.
    const std::string mine = home + "/mine.csv";
    const std::string sticky = dir + "/sticky";  // as /tmp
    ASSERT_EQ(mkdir(sticky.c_str(), 0755), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const struct Case {
        const char* what;
        std::string target;
        mode_t mode;
        bool users;
        std::string reason;
    } cases[] = {
        {"the user's own file, read-only", home + "/ro.gif", 0444, true, std::strerror(EACCES)},
        {"root's file in the user's folder", home + "/root.gif", 0644, false,
         std::strerror(EACCES)},
        {"root's file that anyone may write, in a folder with the sticky bit", sticky + "/root.gif",
         0666, false, "only its owner may replace it in this folder (sticky bit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.users && !runAsRoot) {
            continue;
        }
        Make(mine, "old\n", 0644);
        Make(c.target, "keep\n", c.mode, c.users);
        const Result r =
            RunAsUser({"--frames", "3", "--csv", mine, "--energy", "-", "--gif", c.target});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "planeten-record: cannot replace " + c.target + ": " + c.reason + "\n");
        EXPECT_EQ(Slurp(mine), "old\n");
        EXPECT_EQ(Slurp(c.target), "keep\n");
        struct stat info {};
        ASSERT_EQ(stat(c.target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(info.st_uid, c.users ? unprivileged.uid : 0);
        EXPECT_EQ(NamesIn(home).size() + NamesIn(sticky).size(), 2u);
        unlink(c.target.c_str());
    }

    // What the user may write is replaced as before, in the sticky folder
    // too where the file is theirs.
    Make(sticky + "/theirs.gif", "old\n", 0644);
    const Result r = RunAsUser({"--frames", "3", "--csv", mine, "--gif", sticky + "/theirs.gif"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Slurp(mine), "old\n");
    EXPECT_EQ(Slurp(sticky + "/theirs.gif").substr(0, 6), "GIF89a");
}

TEST_F(RecorderAsUser, ATargetMadeReadOnlyDuringTheRunIsRefusedBeforeAnyIsReplaced)
{
    // The table goes to a FIFO, which the run cannot finish writing before
    // it is read: the course picture's target is made read-only while the
    // run waits there, after every output was opened. The energy table,
    // committed first, must not be replaced either.
    const std::string fifo = home + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(chown(fifo.c_str(), unprivileged.uid, unprivileged.gid), 0);
    const std::string energy = home + "/energy.csv", course = home + "/course.png";
    Make(energy, "old\n", 0644);
    Make(course, "old\n", 0644);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const RecorderCommand command(
        {"--frames", "20000", "--csv", fifo, "--energy", energy, "--course", course}, {}, program);
    const pid_t child = fork();
    if (child == 0) {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        Become(unprivileged);
        command.exec();
    }
    close(err[1]);
    const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(in, 0);
    ASSERT_TRUE(AwaitReadable(in));  // more than the FIFO holds is on its way
    ASSERT_EQ(chmod(course.c_str(), 0444), 0);
    fcntl(in, F_SETFL, 0);
    const std::string table = ReadAll(in);
    close(in);
    const std::string reason = ReadAll(err[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_GT(table.size(), std::size_t{1} << 20);
    EXPECT_EQ(reason,
              "planeten-record: cannot replace " + course + ": " + std::strerror(EACCES) + "\n");
    EXPECT_EQ(Slurp(energy), "old\n");
    EXPECT_EQ(Slurp(course), "old\n");
    EXPECT_EQ(NamesIn(home), (std::vector<std::string>{"course.png", "energy.csv", "fifo"}));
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

TEST_F(Recorder, ClosedStandardDescriptorsAreNotTakenByTheOutputs)
{
    // A file opened with standard output closed must not take its number:
    // what goes to standard output would land in it.
    const std::string csv = RunRecorder({"--frames", "50", "--csv", "-"}).out;
    const struct Case {
        std::vector<int> closed;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{STDOUT_FILENO},
         {"--csv", "-", "--energy", dir + "/e.csv"},
         1,
         "cannot write standard output"},
        {{STDIN_FILENO, STDOUT_FILENO},
         {"--energy", dir + "/e.csv", "--gif", dir + "/g.gif", "--csv", "-"},
         1,
         "cannot write standard output"},
        {{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO},
         {"--csv", dir + "/c.csv", "--energy", dir + "/e.csv", "--gif", dir + "/g.gif"},
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closed.size());
        std::vector<std::string> args = {"--frames", "50"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = RunRecorder(args, -1, c.closed);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(Slurp(dir + "/c.csv"), csv);
            EXPECT_EQ(Files().size(), 3u);
        } else {
            EXPECT_TRUE(Files().empty());
        }
    }
}

TEST_F(Recorder, OutputsDoNotTakeTheNumberOfAClosedStandardError)
{
    // An output opened with standard error closed (2>&-) would take its
    // number, and what goes there, the reason for a failure or the
    // progress bar, would land in it.

    // A terminal as the table, and a later output that fails while the
    // terminal is still open: nothing of the failure may reach it. The
    // child keeps the terminal's other end open, so it is read to the end.
    if (access("/dev/full", W_OK) == 0) {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const RecorderCommand command(
            {"--frames", "20000", "--csv", ttyname(slave), "--energy", "/dev/full"});
        const pid_t child = fork();
        if (child == 0) {
            close(master);
            close(STDERR_FILENO);
            command.exec();
        }
        close(slave);
        std::string shown;
        char buffer[65536];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        close(master);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(shown.rfind("frame,body,", 0), 0u) << shown.substr(0, 100);
        EXPECT_EQ(shown.find("planeten-record"), std::string::npos)
            << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 200));
    }

    // A file: while it is written, it is on none of the standard numbers.
    const RecorderCommand command(
        {"--frames", "100000000", "--csv", dir + "/c.csv", "--energy", "/dev/null"});
    const int null = open("/dev/null", O_WRONLY);
    const pid_t child = fork();
    if (child == 0) {
        dup2(null, STDOUT_FILENO);
        close(STDERR_FILENO);
        command.exec();
    }
    close(null);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Files().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 1u);
    for (int fd = 0; fd <= 2; ++fd) {
        char link[PATH_MAX] = "";
        const std::string entry = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd);
        readlink(entry.c_str(), link, sizeof link - 1);
        EXPECT_NE(std::string(link), dir + "/" + files[0]) << "on descriptor " << fd;
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(Files().empty());
}

TEST_F(Recorder, ProgressBarOnlyOnATerminal)
{
    // Long enough to pass the half second before a bar shows.
    const std::vector<std::string> args = {"--frames", "2000000", "--csv", "/dev/null"};
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const RecorderCommand command(args);
    const pid_t child = fork();
    if (child == 0) {
        dup2(slave, STDERR_FILENO);
        command.exec();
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

TEST_F(Recorder, ProgressBarIsWipedBeforeAFailureIsReported)
{
    // The table goes to a FIFO whose reader leaves once the bar shows: the
    // next write fails, and the reason must start a clean line, not follow
    // the bar.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const RecorderCommand command({"--frames", "100000000", "--csv", fifo});
    const pid_t child = fork();
    if (child == 0) {
        dup2(slave, STDERR_FILENO);
        command.exec();
    }
    close(slave);
    int table = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(table, 0);
    std::string shown;
    char buffer[65536];
    for (;;) {
        std::array<pollfd, 2> ready{{{master, POLLIN, 0}, {table, POLLIN, 0}}};
        if (poll(ready.data(), table >= 0 ? 2 : 1, 60000) <= 0) {
            break;
        }
        if (table >= 0 && (ready[1].revents & (POLLIN | POLLHUP)) != 0 &&
            read(table, buffer, sizeof buffer) <= 0) {
            break;
        }
        if ((ready[0].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;  // the recorder has ended
            }
            shown.append(buffer, static_cast<std::size_t>(n));
            if (table >= 0 && shown.find(" of 100000000") != std::string::npos) {
                close(table);
                table = -1;
            }
        }
    }
    if (table >= 0) {
        close(table);
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const auto reason = shown.find("planeten-record: cannot write");
    ASSERT_NE(reason, std::string::npos) << shown.substr(0, 300);
    ASSERT_GE(reason, 4u);
    EXPECT_EQ(shown.substr(reason - 4, 4), "\r\033[K") << shown.substr(0, reason);
}

using Pixel = std::pair<std::int64_t, std::int64_t>;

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

// Lines of a text, without their ends.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        rows.push_back(line);
    }
    return rows;
}

std::vector<double> Fields(const std::string& row)
{
    std::vector<double> values;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');) {
        double v = 0;
        const auto [end, status] = std::from_chars(field.data(), field.data() + field.size(), v);
        EXPECT_TRUE(status == std::errc{} && end == field.data() + field.size()) << field;
        values.push_back(v);
    }
    return values;
}

// Every frame of a GIF as a viewer shows it: each image drawn over the
// canvas left by the one before.
std::vector<std::vector<std::uint8_t>> DecodeGif(const std::string& path)
{
    std::vector<std::vector<std::uint8_t>> frames;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "cannot decode " << path;
        return frames;
    }
    std::vector<std::uint8_t> canvas(std::size_t(gif->SWidth) * gif->SHeight, 0);
    for (int f = 0; f < gif->ImageCount; ++f) {
        const SavedImage& image = gif->SavedImages[f];
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            std::memcpy(&canvas[std::size_t(d.Top + y) * gif->SWidth + d.Left],
                        image.RasterBits + std::size_t(y) * d.Width, std::size_t(d.Width));
        }
        GraphicsControlBlock control{};
        DGifSavedExtensionToGCB(gif, f, &control);
        EXPECT_GT(control.DelayTime, 0) << "frame " << f;  // browsers replace 0
        frames.push_back(canvas);
    }
    DGifCloseFile(gif, &error);
    return frames;
}

// The box round the window (0 to 600 on both axes) and every place in a
// state table's rows.
struct Extent {
    double minX = 0, minY = 0, maxX = 600, maxY = 600;
};

Extent CourseExtent(const std::vector<std::string>& state)
{
    Extent e;
    for (std::size_t k = 1; k < state.size(); ++k) {
        const auto v = Fields(state[k]);
        e.minX = std::min(e.minX, v[2]);
        e.maxX = std::max(e.maxX, v[2]);
        e.minY = std::min(e.minY, v[3]);
        e.maxY = std::max(e.maxY, v[3]);
    }
    return e;
}

struct Png {
    int width = 0, height = 0;
    std::vector<std::array<int, 3>> palette;
    std::vector<std::uint8_t> pixels;  // palette indices

    int At(std::int64_t x, std::int64_t y) const
    {
        return pixels[static_cast<std::size_t>(y * width + x)];
    }
};

Png ReadPng(const std::string& path)
{
    Png png;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return png;
    }
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(read);
    if (setjmp(png_jmpbuf(read)) != 0) {
        ADD_FAILURE() << "cannot decode " << path;
        png_destroy_read_struct(&read, &info, nullptr);
        std::fclose(file);
        return png;
    }
    png_init_io(read, file);
    png_read_info(read, info);
    EXPECT_EQ(png_get_color_type(read, info), PNG_COLOR_TYPE_PALETTE);
    png_set_packing(read);
    png_read_update_info(read, info);
    png.width = static_cast<int>(png_get_image_width(read, info));
    png.height = static_cast<int>(png_get_image_height(read, info));
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(read, info, &colours, &count);
    for (int k = 0; k < count; ++k) {
        png.palette.push_back({colours[k].red, colours[k].green, colours[k].blue});
    }
    png.pixels.resize(static_cast<std::size_t>(png.width) * static_cast<std::size_t>(png.height));
    std::vector<png_bytep> rows;
    for (int y = 0; y < png.height; ++y) {
        rows.push_back(png.pixels.data() + static_cast<std::size_t>(y) * png.width);
    }
    png_read_image(read, rows.data());
    png_destroy_read_struct(&read, &info, nullptr);
    std::fclose(file);
    return png;
}

TEST_F(Recorder, FromKRecordsExactlyWhatARunFromTheStartHasThere)
{
    const Result whole = RunRecorder({"--frames", "40", "--csv", dir + "/whole.csv", "--energy",
                                      dir + "/whole.energy", "--gif", dir + "/whole.gif"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const Result part = RunRecorder({"--from", "15", "--frames", "25", "--csv", dir + "/part.csv",
                                     "--energy", dir + "/part.energy", "--gif", dir + "/part.gif"});
    ASSERT_EQ(part.status, 0) << part.err;

    // Tables: the header, then frames 15 to 40 as the whole run has them.
    for (const char* table : {".csv", ".energy"}) {
        SCOPED_TRACE(table);
        const auto all = Lines(Slurp(dir + "/whole" + table));
        const auto some = Lines(Slurp(dir + "/part" + table));
        const std::size_t rowsPerFrame = table == std::string(".csv") ? 3 : 1;
        ASSERT_EQ(all.size(), 1 + 41 * rowsPerFrame);
        ASSERT_EQ(some.size(), 1 + 26 * rowsPerFrame);
        EXPECT_EQ(some[0], all[0]);
        EXPECT_TRUE(std::equal(some.begin() + 1, some.end(), all.begin() + 1 + 15 * rowsPerFrame));
        EXPECT_EQ(some[1].substr(0, 3), "15,");
    }

    // Pictures: frames 16 to 40, each as the whole run shows it.
    const auto all = DecodeGif(dir + "/whole.gif");
    const auto some = DecodeGif(dir + "/part.gif");
    ASSERT_EQ(all.size(), 40u);
    ASSERT_EQ(some.size(), 25u);
    for (std::size_t k = 0; k < some.size(); ++k) {
        EXPECT_TRUE(some[k] == all[15 + k]) << "frame " << 16 + k;
    }

    // --from 0 is the plain run; no frames after K is frame K alone.
    EXPECT_EQ(RunRecorder({"--from", "0", "--frames", "40", "--csv", "-"}).out,
              Slurp(dir + "/whole.csv"));
    const auto single = Lines(RunRecorder({"--from", "7", "--frames", "0", "--csv", "-"}).out);
    ASSERT_EQ(single.size(), 4u);
    EXPECT_TRUE(std::equal(single.begin() + 1, single.end(),
                           Lines(Slurp(dir + "/whole.csv")).begin() + 1 + 7 * 3));
}

TEST_F(Recorder, CourseIsFiniteUpToTheFrameTheHelpNamesAndWrittenPlainlyAfter)
{
    // Bodies 1 and 3 come to one spot after some 25 million frames; from the
    // next frame the state is infinite and then not a number. The help
    // names that frame; the tables write what is there the same way on
    // every processor: "inf", "-inf", and "nan" whatever a NaN's sign.
    const std::string help = RunRecorder({"--help"}).out;
    const std::string said = "From frame ";
    const auto at = help.find(said);
    ASSERT_NE(at, std::string::npos) << help;
    std::uint64_t first = 0;
    std::from_chars(help.data() + at + said.size(), help.data() + help.size(), first);
    ASSERT_GT(first, 1u);

    const Result r = RunRecorder({"--from", std::to_string(first - 1), "--frames", "2", "--csv",
                                  dir + "/state.csv", "--energy", dir + "/energy.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto state = Lines(Slurp(dir + "/state.csv"));
    ASSERT_EQ(state.size(), 10u);
    auto finite = [](const std::string& row) {
        const auto v = Fields(row);
        return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    for (std::size_t k = 1; k < state.size(); ++k) {
        SCOPED_TRACE(state[k]);
        EXPECT_EQ(Fields(state[k])[0], static_cast<double>(first - 1 + (k - 1) / 3));
        EXPECT_EQ(finite(state[k]), k <= 3);
        std::istringstream fields(state[k]);
        for (std::string field; std::getline(fields, field, ',');) {
            const bool number = field.find_first_not_of("0123456789.-+e") == std::string::npos;
            EXPECT_TRUE(number || field == "nan" || field == "inf" || field == "-inf") << field;
        }
    }
    // The bodies on one spot: the state is still finite, the potential
    // energy is not.
    const auto energy = Lines(Slurp(dir + "/energy.csv"));
    ASSERT_EQ(energy.size(), 4u);
    EXPECT_EQ(Fields(energy[1])[2], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(energy[3], std::to_string(first + 1) + ",nan,nan,nan,nan,nan,nan");
}

// A row of the state table, each number read as the float it stands for.
std::vector<double> StateFields(const std::string& row)
{
    std::vector<double> values;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');) {
        float v = 0;
        std::from_chars(field.data(), field.data() + field.size(), v);
        values.push_back(v);
    }
    return values;
}

// Energy and momenta of one frame, from the state table's rows for it.
std::array<double, 6> EnergyFromState(const std::vector<std::vector<double>>& bodies)
{
    const double mass[3] = {36.0, 4.0, 4.0};
    double kinetic = 0.0, potential = 0.0, px = 0.0, py = 0.0, angular = 0.0;
    for (int i = 0; i < 3; ++i) {
        const auto& b = bodies[static_cast<std::size_t>(i)];  // frame,body,x,y,vx,vy,...
        kinetic += 0.5 * mass[i] * std::hypot(b[4], b[5]) * std::hypot(b[4], b[5]);
        px += mass[i] * b[4];
        py += mass[i] * b[5];
        angular += mass[i] * b[2] * b[5] - mass[i] * b[3] * b[4];
    }
    for (auto [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
        const auto& a = bodies[static_cast<std::size_t>(i)];
        const auto& b = bodies[static_cast<std::size_t>(j)];
        potential -= 1000.0 * mass[i] * mass[j] / std::hypot(a[2] - b[2], a[3] - b[3]);
    }
    return {kinetic, potential, kinetic + potential, px, py, angular};
}

TEST_F(Recorder, EnergyTableFollowsTheStoredState)
{
    const Result energy = RunRecorder({"--frames", "4000", "--energy", "-"});
    ASSERT_EQ(energy.status, 0) << energy.err;
    const auto rows = Lines(energy.out);
    ASSERT_EQ(rows.size(), 4002u);
    EXPECT_EQ(rows[0], "frame,kinetic,potential,total,px,py,angular");

    // The starting scene by hand: masses 36, 4, 4.
    //   kinetic 18 (1.5^2 + 0.8^2) + 2 (13^2 + 1^2) + 2 (5^2 + 9^2) = 604.02
    //   potential -(144000 / sqrt(51^2 + 160^2) + 144000 / 201
    //               + 16000 / sqrt(252^2 + 160^2))
    //   px -54 + 52 + 20 = 18, py -28.8 - 4 + 36 = 3.2
    //   angular 36 (201 (-0.8) + 300 (1.5)) + 4 (150 (-1) - 140 (13))
    //           + 4 (402 (9) - 300 (5)) = 10411.2 - 7880 + 8472 = 11003.2
    // (-0.8 is stored as a float, hence the tolerance.)
    const auto first = Fields(rows[1]);
    const double potential =
        -(144000.0 / std::sqrt(28201.0) + 144000.0 / 201.0 + 16000.0 / std::sqrt(89104.0));
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(first[0], 0.0);
    EXPECT_NEAR(first[1], 604.02, 1e-5);
    EXPECT_NEAR(first[2], potential, 1e-9);
    EXPECT_NEAR(first[3], 604.02 + potential, 1e-5);
    EXPECT_EQ(first[4], 18.0);  // every term exact
    EXPECT_NEAR(first[5], 3.2, 1e-5);
    EXPECT_NEAR(first[6], 11003.2, 1e-3);

    // Every frame against the state table, summed here in another order.
    const auto state = Lines(RunRecorder({"--frames", "4000", "--csv", "-"}).out);
    for (std::size_t frame = 0; frame <= 4000; frame += 1) {
        std::vector<std::vector<double>> bodies;
        for (std::size_t b = 0; b < 3; ++b) {
            bodies.push_back(StateFields(state[1 + 3 * frame + b]));
        }
        const auto expected = EnergyFromState(bodies);
        const auto got = Fields(rows[1 + frame]);
        ASSERT_EQ(got.size(), 7u);
        ASSERT_EQ(got[0], static_cast<double>(frame));
        for (std::size_t k = 0; k < 6; ++k) {
            const double scale = std::max({std::abs(expected[k]), 1.0, std::abs(expected[1])});
            ASSERT_NEAR(got[1 + k], expected[k], 1e-12 * scale)
                << "frame " << frame << " column " << k + 1;
        }
    }
}

TEST_F(Recorder, CoursePictureFitsTheWindowAndThePaths)
{
    // The starting scene alone: the bodies lie inside the window, so the
    // picture is the window, 600 pixels scaled to 1000 - 2 * 24 - 1 = 951,
    // with 24 pixels of margin on each side.
    const std::string png = dir + "/course.png";
    ASSERT_EQ(RunRecorder({"--frames", "0", "--course", png}).status, 0);
    Png picture = ReadPng(png);
    ASSERT_EQ(picture.width, 1000);
    ASSERT_EQ(picture.height, 1000);
    ASSERT_EQ(picture.palette.size(), 16u);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(picture.palette[k], palette[k]) << k;
    }
    // The window's outline in dark grey from (24, 24) to (975, 975).
    for (auto [x, y] : {Pixel{24, 24}, Pixel{975, 975}, Pixel{500, 24}, Pixel{24, 700},
                        Pixel{975, 30}, Pixel{600, 975}}) {
        EXPECT_EQ(picture.At(x, y), 8) << x << "," << y;
    }
    EXPECT_EQ(picture.At(25, 25), 0);
    EXPECT_EQ(picture.At(23, 24), 0);
    // Starts at 24 + round(p * 951 / 600): body 1 (201, 300) at (343, 500),
    // body 2 (150, 140) at (262, 246), body 3 (402, 300) at (661, 500); each
    // a dot of radius 5 in its colour ringed in white out to 7.
    const struct {
        Pixel at;
        int colour;
    } starts[] = {{{343, 500}, 12}, {{262, 246}, 10}, {{661, 500}, 14}};
    for (const auto& s : starts) {
        EXPECT_EQ(picture.At(s.at.first, s.at.second), s.colour);
        EXPECT_EQ(picture.At(s.at.first + 4, s.at.second), s.colour);
        EXPECT_EQ(picture.At(s.at.first + 6, s.at.second), 15);
        EXPECT_EQ(picture.At(s.at.first + 7, s.at.second), 0);
    }

    // A longer course leaves the window: the picture is fitted to the
    // places in the state table, and each path ends where its body is.
    const int frames = 3000;
    ASSERT_EQ(RunRecorder({"--frames", std::to_string(frames), "--course", png, "--csv",
                           dir + "/course.csv"})
                  .status,
              0);
    const auto state = Lines(Slurp(dir + "/course.csv"));
    const Extent extent = CourseExtent(state);
    const double minX = extent.minX, minY = extent.minY, maxX = extent.maxX, maxY = extent.maxY;
    const double scale = 951.0 / std::max(maxX - minX, maxY - minY);
    picture = ReadPng(png);
    EXPECT_EQ(picture.width, std::llround((maxX - minX) * scale) + 49);
    EXPECT_EQ(picture.height, std::llround((maxY - minY) * scale) + 49);
    EXPECT_EQ(std::max(picture.width, picture.height), 1000);
    EXPECT_EQ(picture.At(24 + std::llround(-minX * scale), 24 + std::llround(-minY * scale)), 8);
    for (int body = 1; body <= 3; ++body) {
        const auto v = Fields(state[static_cast<std::size_t>(3 * frames + body)]);
        const std::int64_t x = 24 + std::llround((v[2] - minX) * scale);
        const std::int64_t y = 24 + std::llround((v[3] - minY) * scale);
        EXPECT_EQ(picture.At(x, y), starts[body - 1].colour) << "body " << body;
    }
}

TEST_F(Recorder, CoursePictureOutlinesTheWindowWhereTheCourseLeavesItLeftAndAbove)
{
    // Long enough that a body goes left of the window and another far above
    // it: the window's edges then lie at other places on the two axes.
    const int frames = 20000;
    const std::string png = dir + "/course.png";
    ASSERT_EQ(RunRecorder({"--frames", std::to_string(frames), "--course", png, "--csv",
                           dir + "/course.csv"})
                  .status,
              0);
    const auto state = Lines(Slurp(dir + "/course.csv"));
    ASSERT_EQ(state.size(), 1u + 3u * (frames + 1u));
    const Extent extent = CourseExtent(state);
    const double minX = extent.minX, minY = extent.minY, maxX = extent.maxX, maxY = extent.maxY;
    ASSERT_LT(minX, 0.0) << "the course never goes left of the window";
    ASSERT_LT(minY, 0.0) << "the course never goes above the window";

    // The outline from the state table: 24 pixels of margin, then the places
    // scaled to fit the longer side into 951 pixels.
    const double scale = 951.0 / std::max(maxX - minX, maxY - minY);
    auto column = [&](double x) { return 24 + std::llround((x - minX) * scale); };
    auto row = [&](double y) { return 24 + std::llround((y - minY) * scale); };
    const std::int64_t left = column(0), right = column(600), top = row(0), bottom = row(600);
    // Each edge would land elsewhere on the other axis's scale.
    ASSERT_NE(left, row(0));
    ASSERT_NE(right, row(600));
    ASSERT_NE(top, column(0));
    ASSERT_NE(bottom, column(600));

    const Png picture = ReadPng(png);
    ASSERT_EQ(picture.width, column(maxX) + 25);
    ASSERT_EQ(picture.height, row(maxY) + 25);
    // Grey is the outline's alone and every pixel of it is drawn: in grey,
    // or over it by a path or a start's mark, never left as background.
    std::int64_t edgeGrey[4] = {};  // left, right, top, bottom
    for (std::int64_t y = 0; y < picture.height; ++y) {
        for (std::int64_t x = 0; x < picture.width; ++x) {
            const bool across = x >= left && x <= right && (y == top || y == bottom);
            const bool down = y >= top && y <= bottom && (x == left || x == right);
            const int colour = picture.At(x, y);
            if (!across && !down) {
                ASSERT_NE(colour, 8) << "grey off the outline at " << x << "," << y;
                continue;
            }
            ASSERT_NE(colour, 0) << "a gap in the outline at " << x << "," << y;
            if (colour == 8) {
                edgeGrey[0] += x == left;
                edgeGrey[1] += x == right;
                edgeGrey[2] += y == top;
                edgeGrey[3] += y == bottom;
            }
        }
    }
    for (int edge = 0; edge < 4; ++edge) {
        EXPECT_GT(edgeGrey[edge], 0) << "edge " << edge << " has no grey left";
    }
}

// Starts the recorder with `args` under `mask` and returns its process id.
TEST_F(Recorder, InterruptLeavesNoTemporaryFileAndTheTargetUntouched)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        const std::string keep = dir + "/course.csv";
        std::ofstream(keep) << "old\n";
        const pid_t child =
            StartRecorder({"--frames", "100000000", "--csv", keep, "--gif", dir + "/run.gif",
                           "--energy", dir + "/energy.csv", "--course", dir + "/course.png"});
        // Wait until the recording has its temporary files, then interrupt.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Files().size() < 5 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(Files().size(), 5u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into the frames
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(Files(), std::vector<std::string>{"course.csv"});
        EXPECT_EQ(Slurp(keep), "old\n");
    }
}

TEST_F(Recorder, InterruptIgnoredAtStartStaysIgnored)
{
    // The run writes more to a FIFO than it holds and the FIFO is read only
    // after the signal is sent: the run cannot end before the signal comes.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> args = {"--frames", "20000", "--csv", fifo};
    const std::string expected = RunRecorder({"--frames", "20000", "--csv", "-"}).out;
    ASSERT_GT(expected.size(), std::size_t{1} << 20);
    const RecorderCommand command(args);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t child = fork();
        if (child == 0) {
            std::signal(signal, SIG_IGN);  // as nohup or a shell's background job
            command.exec();
        }
        const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(in, 0);
        // The first rows: the recorder has set up its signal handling.
        ASSERT_TRUE(AwaitReadable(in));
        kill(child, signal);
        fcntl(in, F_SETFL, 0);
        const std::string got = ReadAll(in);
        close(in);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
    }
}

TEST_F(Recorder, InterruptRemovesExactlyThePendingTemporaries)
{
    // Files written and given up before, more than are ever open at once,
    // must not hold places an open file then lacks.
    std::string error;
    std::vector<std::string> left;
    for (int k = 0; k < 7; ++k) {
        const std::string name = "done" + std::to_string(k);
        OutputFile done;
        ASSERT_TRUE(done.open(dir + "/" + name, error)) << error;
        if (k % 2 == 0) {
            ASSERT_TRUE(done.commit(error)) << error;
            left.push_back(name);
        }
    }
    OutputFile a, b, c, d;
    for (auto [file, name] : {std::pair{&a, "a"}, {&b, "b"}, {&c, "c"}, {&d, "d"}}) {
        ASSERT_TRUE(file->open(dir + "/" + name, error)) << error;
    }
    ASSERT_TRUE(c.commit(error)) << error;
    left.push_back("c");
    ASSERT_EQ(Files().size(), left.size() + 3);

    abandonAllOutputFiles();
    std::vector<std::string> files = Files();
    std::sort(files.begin(), files.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files, left);
}

TEST_F(Recorder, NewFilesHaveTheModeTheUmaskLeaves)
{
    for (mode_t mask : {0000, 0002, 0022, 0027, 0077, 0277}) {
        SCOPED_TRACE(testing::Message() << std::oct << mask);
        const std::vector<std::string> names = {"a.csv", "a.gif", "a.energy", "a.png"};
        for (const auto& name : names) {
            unlink((dir + "/" + name).c_str());
        }
        const pid_t child =
            StartRecorder({"--frames", "5", "--csv", dir + "/a.csv", "--gif", dir + "/a.gif",
                           "--energy", dir + "/a.energy", "--course", dir + "/a.png"},
                          mask);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const auto& name : names) {
            struct stat info {};
            ASSERT_EQ(stat((dir + "/" + name).c_str(), &info), 0) << name;
            EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << name;
        }
    }
}

// The project's encoder and giflib's, on the same frames, write the same
// bytes: frames of the course (with and without the surface's changes),
// and frames made to reach every corner of LZW: noise that fills the code
// table again and again, runs longer than any in the table, no change, a
// change of one pixel at either corner.
TEST_F(Recorder, GifEncoderWritesTheBytesGiflibWrites)
{
    constexpr int side = 600;
    std::string error;
    OutputFile ownOut, ownNoChanges, giflibOut;
    ASSERT_TRUE(ownOut.open(dir + "/own.gif", error)) << error;
    ASSERT_TRUE(ownNoChanges.open(dir + "/plain.gif", error)) << error;
    ASSERT_TRUE(giflibOut.open(dir + "/giflib.gif", error)) << error;
    GifWriter own, plain;
    GiflibWriter giflib;
    ASSERT_TRUE(own.open(ownOut, side, side, 5, error)) << error;
    ASSERT_TRUE(plain.open(ownNoChanges, side, side, 5, error)) << error;
    ASSERT_TRUE(giflib.open(giflibOut, side, side, 5, error)) << error;

    planeten = PlanetenRc{};
    Initialisatie();
    ASSERT_TRUE(Graph::OpenSurface(side, side));
    std::vector<surface::Extent> changes(side);
    for (int frame = 1; frame <= 300; ++frame) {
        Graph::ClearScreen(0);
        for (int i = 1; i <= 3; ++i) {
            Stap(i);
            TekenPlaneet(planeten[i], false);
        }
        Graph::TakeChanges(changes);
        ASSERT_TRUE(own.addFrame(Graph::CurrentSurface(), error, changes)) << error;
        ASSERT_TRUE(plain.addFrame(Graph::CurrentSurface(), error)) << error;
        ASSERT_TRUE(giflib.addFrame(Graph::CurrentSurface(), error)) << error;
    }

    std::vector<std::uint8_t> pixels(std::size_t{side} * side, 0);
    const surface::Surface made{pixels.data(), side, side};
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 28;  // 0 to 15
    };
    std::vector<std::function<void()>> makers = {
        [&] { std::generate(pixels.begin(), pixels.end(), next); },
        [&] {  // runs of every length up to 5000, in turns of colour
            std::size_t at = 0;
            for (std::size_t length = 1; at < pixels.size(); ++length) {
                std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                            std::min(length * length % 5000, pixels.size() - at),
                            static_cast<std::uint8_t>(length % 3 == 0 ? 0 : next()));
                at += length * length % 5000;
            }
        },
        [&] { std::fill(pixels.begin(), pixels.end(), 7); },
        [&] {},  // unchanged
        [&] { pixels.back() = 3; },
        [&] { pixels.front() = 15; },
        [&] { std::generate(pixels.begin(), pixels.begin() + side * 40, next); },
    };
    for (const auto& make : makers) {
        make();
        ASSERT_TRUE(own.addFrame(made, error)) << error;
        ASSERT_TRUE(giflib.addFrame(made, error)) << error;
    }
    ASSERT_TRUE(own.close(error) && ownOut.commit(error)) << error;
    ASSERT_TRUE(giflib.close(error) && giflibOut.commit(error)) << error;
    ASSERT_TRUE(plain.close(error) && ownNoChanges.commit(error)) << error;

    const std::string reference = Slurp(dir + "/giflib.gif");
    const std::string written = Slurp(dir + "/own.gif");
    ASSERT_GT(reference.size(), 400000u);  // the noise is there
    EXPECT_TRUE(written == reference) << "sizes " << written.size() << " and " << reference.size();
    // Without the changes, the course's frames come out the same.
    const std::string plainWritten = Slurp(dir + "/plain.gif");
    EXPECT_EQ(plainWritten.substr(0, plainWritten.size() - 1),
              written.substr(0, plainWritten.size() - 1));
}

}  // namespace
