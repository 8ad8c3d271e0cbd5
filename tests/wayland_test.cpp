// The real program on Wayland with no X server: a headless sway.

#include "tests/e2e_support.h"

namespace {

using namespace e2e;

class OnWayland : public ::testing::Test {
  protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        compositor = std::make_unique<Compositor>();
        ASSERT_TRUE(compositor->running()) << "sway did not start";
    }

    Program::Options options() const { return {.environment = compositor->environment()}; }

    // Types keys into the focused window; wtype needs its pauses to deliver
    // them reliably.
    void Type(const std::string& arguments)
    {
        compositor->run("wtype -s 300 " + arguments + " -s 100");
    }

    std::unique_ptr<Compositor> compositor;
};

TEST_F(OnWayland, WindowOpensAndAKeyInItEndsTheRun)
{
    const struct Case {
        const char* name;
        std::string keys;
    } cases[] = {
        {"letter", "x"},
        {"Return", "-k Return"},
        {"cursor key", "-k Left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program("", options());
        ASSERT_TRUE(program.readUntil(prompt)) << program.output() << program.errors();
        ASSERT_TRUE(compositor->awaitWindow("Graph"));
        // Lone modifiers do not count.
        Type("-M shift -m shift -M ctrl -m ctrl");
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(program.running());
        Type(c.keys);
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value()) << "the key did not end the run";
        EXPECT_EQ(e->code, 0) << program.errors();
        EXPECT_EQ(program.output(), ending);
    }
}

TEST_F(OnWayland, CloseRequestIsIgnored)
{
    Program program("", options());
    ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
    ASSERT_TRUE(compositor->awaitWindow("Graph"));
    compositor->run("swaymsg '[title=\"Graph\"] kill'");
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(program.running());
    EXPECT_TRUE(compositor->awaitWindow("Graph", 1s));
    Type("x");
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
}

TEST_F(OnWayland, CompositorGoingAwayIsReportedOnALineOfItsOwn)
{
    Program program("", options());
    ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
    ASSERT_TRUE(compositor->awaitWindow("Graph"));
    compositor.reset();
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value()) << "the program outlived its compositor: " << program.errors();
    EXPECT_EQ(e->code, 1);
    EXPECT_EQ(program.output(), ending);
    EXPECT_NE(program.errors(), "");
}

}  // namespace
