/*
 * Starts sway or weston headless, with a fresh /tmp directory as its XDG_RUNTIME_DIR and HOME, and
 * polls that directory until its sockets appear. Tests then run client commands with the
 * environment pointed at that directory. Screenshots come from grim's PPM on sway, or from
 * weston-screenshooter's PNG cropped to the rectangle on weston. The destructor stops the child
 * and removes the directory.
 */
#include "tests/support/compositor.h"

#include <png.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

Compositor::Compositor(Kind kind, int scale) : kind_(kind), scale_(scale)
{
    // mkdtemp rewrites the XXXXXX in place, so the array must be writable. On failure dir_ stays
    // empty: running() is false and the destructor removes nothing.
    char dir[] = "/tmp/planeten-wayland.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return;
    }
    dir_ = dir;
    const std::string config = dir_ + "/config";
    if (FILE* f = std::fopen(config.c_str(), "w")) {
        // Windows without borders or title bars: a window's picture is where
        // its container is.
        std::fputs("output HEADLESS-1 resolution 1024x768\n"
                   "default_border none\n"
                   "default_floating_border none\n",
                   f);
        std::fclose(f);
    }
    if (kind_ == Kind::weston) {
        pid_ = fork();
        if (pid_ == 0) {
            Silence();
            // The compositor is killed if the test process dies without running the destructor.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Only the variables set here reach the compositor, so an inherited WAYLAND_DISPLAY or
            // DISPLAY cannot steer it onto another server.
            clearenv();
            setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            setenv("HOME", dir_.c_str(), 1);
            // --debug lets its screenshot client take the output; no idle
            // time, so the screen is never blanked under a test.
            Exec({"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1024",
                  "--height=768", "--scale=" + std::to_string(scale_), "--idle-time=0", "--debug",
                  "--socket=wayland-1", "--log=" + dir_ + "/weston.log",
                  "--logger-scopes=log,proto"});
        }
        // Find skips names containing ".lock", so wayland-1.lock is not taken for the socket.
        for (const auto end = Clock::now() + 30s; socket_.empty() && Clock::now() < end;) {
            std::this_thread::sleep_for(10ms);
            socket_ = Find("wayland-", "");
        }
        // Weston has no command socket. A non-empty placeholder lets running() turn true once the
        // Wayland socket exists, and run() then sets SWAYSOCK to a path ending in /none.
        ipc_ = "none";
        return;
    }
    // Only when root: the directory and config are given to nobody, so the unprivileged sway can
    // read its config and create its sockets there.
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (nobody != nullptr) {
        chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid);
        chown(config.c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    pid_ = fork();
    if (pid_ == 0) {
        Silence();
        // Groups, then gid, then uid: once the uid is dropped, groups and gid can no longer be
        // changed. Failure exits 126, apart from Exec's 127.
        if (nobody != nullptr && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                                  setuid(nobody->pw_uid) != 0)) {
            _exit(126);
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // after setuid, which clears it
        clearenv();
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        setenv("WLR_BACKENDS", "headless", 1);
        setenv("WLR_RENDERER", "pixman", 1);
        setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
        Exec({"sway", "-c", config});
    }
    // Its Wayland socket comes before its command socket: wait for both, for
    // as long as a busy machine may take to start it.
    for (const auto end = Clock::now() + 30s;
         (socket_.empty() || ipc_.empty()) && Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
        socket_ = Find("wayland-", "");
        ipc_ = Find("sway-ipc.", ".sock");
    }
}

Compositor::~Compositor()
{
    // Stop sends SIGTERM, then SIGKILL after its default five-second grace, and reaps either way.
    if (pid_ > 0) {
        // Sway that never had a client may sit through SIGTERM.
        Stop(pid_);
    }
    if (!dir_.empty()) {
        // Sockets, config, log and screenshots all live under this one directory and go with it.
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
}

Environment Compositor::environment() const
{
    return {{"XDG_RUNTIME_DIR", dir_}, {"WAYLAND_DISPLAY", socket_}};
}

std::string Compositor::run(const std::string& command) const
{
    // DISPLAY is unset so a client cannot fall back to an X server. The other variables are
    // single-quoted for the shell.
    return OutputOf("env -u DISPLAY XDG_RUNTIME_DIR='" + dir_ + "' WAYLAND_DISPLAY='" + socket_ +
                    "' SWAYSOCK='" + dir_ + "/" + ipc_ + "' " + command);
}

bool Compositor::awaitWindow(const std::string& title, std::chrono::milliseconds limit) const
{
    const auto end = Clock::now() + limit;
    // The check runs once before the time is compared, so even a zero limit looks at the tree
    // once.
    do {
        // This matches the text of swaymsg's JSON tree, with one space after the colon.
        if (run("swaymsg -t get_tree").find("\"name\": \"" + title + "\"") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < end);
    return false;
}

Picture Compositor::screenshot(int x, int y, int width, int height, double scale) const
{
    if (kind_ == Kind::weston) {
        // Its client takes the whole output: the rectangle is cut from it.
        const Picture all = westonScreenshot();
        // For example, at scale 2 the output is 2048 by 1536 device pixels, so `all` must hold
        // 2048*768*2 = 3,145,728 pixels. The rectangle (10, 20, 100, 50) becomes rows 40 to 139
        // and columns 20 to 219.
        const int outputWidth = 1024 * scale_;
        // A picture of another size, or a rectangle reaching outside the output, gives an empty
        // result rather than a partial crop.
        if (all.size() != static_cast<std::size_t>(outputWidth) * 768u * scale_ || x < 0 || y < 0 ||
            (x + width) * scale_ > outputWidth || (y + height) * scale_ > 768 * scale_) {
            return {};
        }
        Picture pixels;
        for (int row = y * scale_; row < (y + height) * scale_; ++row) {
            const auto at =
                all.begin() + static_cast<std::ptrdiff_t>(row) * outputWidth + x * scale_;
            pixels.insert(pixels.end(), at, at + width * scale_);
        }
        return pixels;
    }
    const std::string ppm =
        run("grim -t ppm -s " + std::to_string(scale) + " -g '" + std::to_string(x) + "," +
            std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height) + "' -");
    // grim scales the picture itself: 100 logical pixels at 1.5 are expected as lround(150.0) =
    // 150.
    width = static_cast<int>(std::lround(width * scale));
    height = static_cast<int>(std::lround(height * scale));
    // P6, width, height, 255, one white-space character, then RGB bytes.
    std::istringstream header(ppm);
    std::string magic;
    int w = 0, h = 0, maximum = 0;
    header >> magic >> w >> h >> maximum;
    // tellg stands just after the maximum, and +1 skips the single white-space character before
    // the binary data. A failed parse is caught by `!header` below.
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Picture pixels;
    if (magic != "P6" || w != width || h != height || maximum != 255 || !header ||
        ppm.size() < start + 3 * count) {
        return pixels;
    }
    pixels.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const auto* rgb = reinterpret_cast<const unsigned char*>(ppm.data() + start + 3 * k);
        // Packed as 0xRRGGBB, the layout of Picture.
        pixels.push_back(std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2]);
    }
    return pixels;
}

Picture Compositor::westonScreenshot() const
{
    // It writes a PNG file named by the time into its working directory.
    const std::string shots = dir_ + "/shots";
    mkdir(shots.c_str(), 0700);
    // The client writes into its working directory, so it is started from the shots directory.
    run("sh -c \"cd '" + shots + "' && exec weston-screenshooter\"");
    std::string file;
    if (DIR* d = opendir(shots.c_str())) {
        // Entries starting with a dot are skipped. Since the directory is emptied after each call,
        // only one file is normally left.
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                file = shots + "/" + e->d_name;
            }
        }
        closedir(d);
    }
    Picture pixels;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!file.empty() && png_image_begin_read_from_file(&image, file.c_str()) != 0) {
        // The format is set after begin_read so libpng converts any PNG to 8-bit RGB, three bytes
        // a pixel.
        image.format = PNG_FORMAT_RGB;
        std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
        // A stride of 0 means tightly packed rows, matching the 3-bytes-a-pixel loop below.
        if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0) {
            for (std::size_t k = 0; k + 2 < rgb.size(); k += 3) {
                pixels.push_back(std::uint32_t{rgb[k]} << 16 | std::uint32_t{rgb[k + 1]} << 8 |
                                 rgb[k + 2]);
            }
        }
        png_image_free(&image);
    }
    // Emptied so the next call finds only its own file.
    std::system(("rm -f '" + shots + "'/*").c_str());
    return pixels;
}

std::string Compositor::Find(const std::string& prefix, const std::string& suffix) const
{
    std::string found;
    if (DIR* d = opendir(dir_.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // `rfind(prefix, 0) == 0` means the name starts with the prefix. An empty suffix
            // always matches, and when several names match, the last one read wins.
            if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                name.find(".lock") == std::string::npos) {
                found = name;
            }
        }
        closedir(d);
    }
    return found;
}

std::string Compositor::log() const
{
    // A missing log yields an empty string.
    std::ifstream file(dir_ + "/weston.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Compositor::awaitLog(const std::string& text, std::chrono::milliseconds limit) const
{
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
        if (log().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline, so a line written during the final sleep is still found.
    return log().find(text) != std::string::npos;
}

}  // namespace e2e
