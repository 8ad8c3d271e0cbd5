// The fake backend (fake.h).

#include "platform/fake/fake.h"
#include "platform/keys.h"
#include "platform/kit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// A scripted window event, handed to the kit by pollWindow once the fake clock reaches `at`;
// `press` matters only for a key and `box` only for an exposure.
struct WindowEvent {
    enum Kind { key, exposure, lostDisplay } kind;
    kit::Keystroke press;
    fake::Time at;
    surface::Box box{};
};

// The whole fake system in one value, replaced wholesale by reset; `console` and `arrivals` run
// side by side, byte for byte, and are always shortened together.
struct State {
    std::vector<fake::Call> calls;
    fake::Time clock{};
    std::string console;               // bytes typed, arrived or not
    std::vector<fake::Time> arrivals;  // when each byte of `console` arrives
    std::deque<WindowEvent> window;
    bool refuse = false;
    bool echo = false;
    int boxCost = 0;
    // How many of the next showBoxes calls fail; each failing call counts it down by one.
    int failing = 0;
    surface::Surface picture{nullptr, 0, 0};
    // One byte per picture pixel, filled with 0xff at openWindow; exposures set it to 0 and
    // successful shows copy picture bytes into it.
    std::vector<std::uint8_t> screen;
};

State state;

// Stamps the call with the fake clock as it stands when the call is made.
void record(fake::Call call)
{
    call.at = state.clock;
    state.calls.push_back(std::move(call));
}

// The first time after now at which something arrives, if any.
bool nextArrival(fake::Time& at)
{
    bool any = false;
    auto consider = [&](fake::Time t) {
        if (t > state.clock && (!any || t < at)) {
            at = t;
            any = true;
        }
    };
    for (const fake::Time t : state.arrivals) {
        consider(t);
    }
    for (const WindowEvent& e : state.window) {
        consider(e.at);
    }
    return any;
}

}  // namespace

namespace fake {

void reset()
{
    // The kit is reset as well, so a test starts with no keys queued and no window open on either
    // side.
    state = State{};
    kit::reset();
}

void typeInConsole(const std::string& bytes, Time at)
{
    state.console += bytes;
    // Every byte of one call shares the same arrival time.
    state.arrivals.insert(state.arrivals.end(), bytes.size(), at);
}

void pressInWindow(kit::Keystroke key, Time at)
{
    state.window.push_back({WindowEvent::key, key, at});
}

void expose(surface::Box box, Time at)
{
    state.window.push_back({WindowEvent::exposure, {}, at, box});
}

void loseDisplay(Time at)
{
    state.window.push_back({WindowEvent::lostDisplay, {}, at});
}

void refuseWindow()
{
    state.refuse = true;
}

void payForBoxes(int pixels)
{
    state.boxCost = pixels;
}

void failShows(int count)
{
    state.failing = count;
}

void echoConsole()
{
    state.echo = true;
}

const std::vector<Call>& calls()
{
    return state.calls;
}

std::vector<Call> callsOf(Call::Kind kind)
{
    std::vector<Call> found;
    std::copy_if(state.calls.begin(), state.calls.end(), std::back_inserter(found),
                 [kind](const Call& c) { return c.kind == kind; });
    return found;
}

std::string written()
{
    std::string text;
    for (const Call& c : callsOf(Call::write)) {
        text += c.text;
    }
    return text;
}

std::string unreadConsole()
{
    return state.console;
}

const std::vector<std::uint8_t>& screen()
{
    return state.screen;
}

Time clock()
{
    return state.clock;
}

}  // namespace fake

namespace backend {

const char* const lineEnd = "\n";

void startConsole()
{
    record({fake::Call::startConsole});
}

void writeConsole(const char* text, std::size_t length)
{
    record({fake::Call::write, std::string(text, length)});
    if (state.echo) {
        std::fwrite(text, 1, length, stderr);
        std::fflush(stderr);
    }
}

void pollConsole()
{
    record({fake::Call::pollConsole});
    // The bytes that have arrived, one key press of them.
    std::size_t arrived = 0;
    // Counts the leading bytes whose time has come, stopping at the first that has not.
    while (arrived < state.arrivals.size() && state.arrivals[arrived] <= state.clock) {
        ++arrived;
    }
    if (arrived == 0) {
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(state.console.data());
    // Told the input is whole, so a sequence cut short counts as one key as it stands rather than
    // waiting for more.
    const keys::Key key = keys::decodeKey(bytes, arrived, true);
    // The decoded key's bytes leave both the text and its arrival times, keeping the two aligned.
    state.console.erase(0, key.length);
    state.arrivals.erase(state.arrivals.begin(),
                         state.arrivals.begin() + static_cast<std::ptrdiff_t>(key.length));
    kit::keyPressed({.character = key.character});
}

bool openWindow(int /*x*/, int /*y*/, surface::Surface picture)
{
    record({fake::Call::openWindow});
    if (state.refuse) {
        return false;
    }
    if (state.boxCost > 0) {
        // Only a positive cost is passed on; at 0 the kit is never told, as for a screen that
        // takes pixels from memory.
        kit::boxCost(state.boxCost);
    }
    state.picture = picture;
    state.screen.assign(
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height), 0xff);
    return true;
}

bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes,
               std::span<const surface::Box> differing)
{
    // Recorded with a copy of the whole picture before any failure is decided, so refused shows
    // appear in calls() too.
    record(
        {.kind = fake::Call::show,
         .boxes = {boxes.begin(), boxes.end()},
         .picture = {picture.pixels, picture.pixels + static_cast<std::ptrdiff_t>(picture.width) *
                                                          picture.height}});
    if (state.failing > 0) {
        --state.failing;
        return false;
    }
    // A screen that keeps its pixels: only those said to differ are put
    // there, and only where the boxes let them through.
    for (const surface::Box& d : differing) {
        // A differing box is copied only when it lies wholly inside a single one of `boxes`; one
        // straddling two boxes is skipped.
        bool within = false;
        for (const surface::Box& box : boxes) {
            within = within || (d.left >= box.left && d.right <= box.right && d.top >= box.top &&
                                d.bottom <= box.bottom);
        }
        if (!within) {
            continue;
        }
        const surface::Box& b = d;
        for (int y = b.top; y < b.bottom; ++y) {
            const std::size_t at =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                static_cast<std::size_t>(b.left);
            // Copies `right - left` bytes per row, as the picture holds one byte per pixel.
            std::memcpy(state.screen.data() + at, picture.pixels + at,
                        static_cast<std::size_t>(b.right - b.left));
        }
    }
    return true;
}

void pollWindow()
{
    record({fake::Call::pollWindow});
    // Delivers every event due by now, in the order the test queued it.
    while (!state.window.empty() && state.window.front().at <= state.clock) {
        const WindowEvent e = state.window.front();
        state.window.pop_front();
        switch (e.kind) {
        case WindowEvent::key:
            kit::keyPressed(e.press);
            break;
        case WindowEvent::exposure:
            // The cleared area is clipped to the picture, while the kit gets the box unclipped.
            for (int y = std::max(e.box.top, 0); y < std::min(e.box.bottom, state.picture.height);
                 ++y) {
                for (int x = std::max(e.box.left, 0);
                     x < std::min(e.box.right, state.picture.width); ++x) {
                    state.screen[static_cast<std::size_t>(y) *
                                     static_cast<std::size_t>(state.picture.width) +
                                 static_cast<std::size_t>(x)] = 0;
                }
            }
            kit::windowExposed(e.box);
            break;
        case WindowEvent::lostDisplay:
            // displayLost never returns, so no break is needed.
            kit::displayLost();
        }
    }
}

void wait(int ms)
{
    record({.kind = fake::Call::wait, .ms = ms});
    // Until the span is over, or something arrives in the window or the
    // console.
    const fake::Time end = state.clock + std::chrono::milliseconds(ms);
    fake::Time next{};
    // The clock jumps to the first arrival before the span ends, or to its end. Clock 0, wait(50),
    // a key due at 20: the clock becomes 20.
    state.clock = nextArrival(next) && next < end ? next : end;
}

std::chrono::steady_clock::time_point now()
{
    // The fake clock is read as a duration since the steady clock's epoch.
    return std::chrono::steady_clock::time_point(state.clock);
}

}  // namespace backend
