// The window program of another architecture's build, in qemu-user on the
// tests' Xvfb, as scripts/test.sh cross runs it: it shows a frame that this
// machine's recorder recorded, and a key in the window ends it with status 0.
// PLANETEN_FOREIGN_PROGRAM is the command, its words split on spaces, e.g.
// "qemu-arm -L /usr/arm-linux-gnueabihf build/cross-arm-linux-gnueabihf/planeten";
// without it there is nothing to run.

#include "tests/support/program.h"
#include "tests/support/recorded_frames.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>

#include <cstdlib>
#include <sstream>

namespace {

using namespace e2e;

TEST_F(OnXServer, ForeignBuildShowsARecordedFrameAndEndsOnAKey)
{
    const char* foreign = std::getenv("PLANETEN_FOREIGN_PROGRAM");
    if (foreign == nullptr || *foreign == '\0') {
        GTEST_SKIP() << "PLANETEN_FOREIGN_PROGRAM names no program";
    }
    std::vector<std::string> command;
    std::istringstream words(foreign);
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
    // A minute of frames: the emulator is slow to start.
    const RecordedFrames frames(RECORDER_PATH, 1200);
    ASSERT_EQ(frames.count(), 1200);

    Program program(command, server->name());
    const Window w = AwaitWindow(60s);
    ASSERT_NE(w, 0u) << program.errors();
    const Picture shot =
        AwaitScreenshot(w, [&](const Picture& p) { return frames.match(p).frame > 0; });
    EXPECT_GT(frames.match(shot).frame, 0) << "the window shows none of the recorded frames";

    PressInWindow(w, {}, XK_q);
    const auto e = program.wait(30s);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->exited);
    EXPECT_EQ(e->code, 0) << program.errors();
}

}  // namespace
