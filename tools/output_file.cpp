#include "tools/output_file.h"

#include <array>
#include <atomic>
#include <cstring>
#include <optional>

namespace {

// The temporary names of the files being written, for the interrupt hook.
// Only the program's own thread fills a slot (free to pending) or empties it
// (pending to free). The hook interrupts that thread (a signal) or runs
// beside it (a console control handler): it claims a pending slot before it
// reads the name and frees the slot after, so it reads a name only once it
// is whole and never while it is replaced.
constexpr int freeSlot = 0;
constexpr int pending = 1;
constexpr int claimed = 2;
// Lock-free wherever the processor has the instructions for it, and on
// those without (ARMv5) through the kernel's helpers, which are lock-free
// too; never through a lock, which the hook could find held.
static_assert(ATOMIC_INT_LOCK_FREE != 0, "the hook may use lock-free atomics only");

constexpr std::size_t longestName = 4095;

struct Slot {
    std::atomic<int> state{freeSlot};
    std::array<char, longestName + 1> name{};
};

std::array<Slot, 4> slots;

void remember(const std::string& name)
{
    if (name.size() > longestName) {
        return;
    }
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == freeSlot) {
            std::memcpy(slot.name.data(), name.c_str(), name.size() + 1);
            // A release store: neither the compiler nor the processor moves
            // the copy after it, and the hook's acquire sees the name whole.
            slot.state.store(pending, std::memory_order_release);
            return;
        }
    }
}

void forget(const std::string& name)
{
    for (Slot& slot : slots) {
        int expected = pending;
        if (slot.state.load(std::memory_order_acquire) == pending && name == slot.name.data()) {
            // Fails only when the hook has claimed the slot; it frees it.
            slot.state.compare_exchange_strong(expected, freeSlot, std::memory_order_acq_rel);
        }
    }
}

std::string describe(const std::string& what, const std::string& name, const std::string& reason)
{
    return what + " " + name + ": " + reason;
}

}  // namespace

void abandonAllOutputFiles()
{
    for (Slot& slot : slots) {
        int expected = pending;
        if (slot.state.compare_exchange_strong(expected, claimed, std::memory_order_acquire)) {
            files::remove(slot.name.data());
            slot.state.store(freeSlot, std::memory_order_release);
        }
    }
}

OutputFile::~OutputFile()
{
    abandon();
}

bool OutputFile::open(const std::string& target, std::string& error)
{
    target_ = target;
    const std::optional<files::Place> place = files::placeOf(target);
    if (target == "-" || (place && place == files::placeOf("-"))) {
        isStdout_ = true;
        file_ = files::standardOutput();
        return true;
    }
    std::string reason;
    if (!files::linkTarget(target, replaced_, reason)) {
        error = describe("cannot write", target, reason);
        return false;
    }
    const files::PathParts parts = files::splitPath(replaced_);
    if (parts.name.empty()) {
        error = "cannot write " + target + ": names a directory";
        return false;
    }
    const files::Kind kind = files::kindOf(target);
    switch (kind) {
    case files::Kind::directory:
        error = "cannot write " + target + ": is a directory";
        return false;
    case files::Kind::device:
        if (!files::openDevice(target, file_, reason)) {
            error = describe("cannot open", target, reason);
            return false;
        }
        return true;
    case files::Kind::regular:
        // Before anything is written: a run that fails replaces none.
        if (!files::mayReplace(replaced_, reason)) {
            error = describe("cannot replace", target, reason);
            return false;
        }
        break;
    case files::Kind::absent:
        break;
    }
    if (!files::createTemporary(parts.folder, parts.name, file_, temporary_, reason)) {
        const std::string why =
            describe("cannot create a file in", parts.folder.empty() ? "." : parts.folder, reason);
        error = kind == files::Kind::regular ? describe("cannot replace", target, why) : why;
        return false;
    }
    remember(temporary_);
    return true;
}

bool OutputFile::write(std::string_view data, std::string& error)
{
    std::string reason;
    if (!files::write(file_, data, reason)) {
        error = describe("cannot write", isStdout_ ? "standard output" : target_, reason);
        return false;
    }
    return true;
}

bool OutputFile::finish(std::string& error)
{
    if (isStdout_ || file_ == files::Handle::none) {
        file_ = files::Handle::none;
        return true;
    }
    std::string reason;
    if (temporary_.empty()) {
        const bool closed = files::close(file_, reason);
        file_ = files::Handle::none;
        if (!closed) {
            error = describe("cannot write", target_, reason);
        }
        return closed;
    }
    std::string closeReason;
    const bool flushed = files::flush(file_, reason);
    const bool closed = files::close(file_, closeReason);
    file_ = files::Handle::none;
    if (!flushed || !closed) {
        error = describe("cannot write", target_, flushed ? closeReason : reason);
        abandon();
        return false;
    }
    return true;
}

bool OutputFile::mayCommit(std::string& error) const
{
    std::string reason;
    if (!temporary_.empty() && !files::mayReplace(replaced_, reason)) {
        error = describe("cannot replace", target_, reason);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& error)
{
    if (!finish(error)) {
        return false;
    }
    if (temporary_.empty()) {
        return true;
    }
    std::string reason;
    if (!files::replace(temporary_, replaced_, reason)) {
        error = describe("cannot replace", target_, reason);
        abandon();
        return false;
    }
    forget(temporary_);
    temporary_.clear();
    return true;
}

void OutputFile::abandon()
{
    if (file_ != files::Handle::none && !isStdout_) {
        std::string ignored;
        files::close(file_, ignored);
    }
    file_ = files::Handle::none;
    if (!temporary_.empty()) {
        files::remove(temporary_.c_str());
        forget(temporary_);
        temporary_.clear();
    }
}
