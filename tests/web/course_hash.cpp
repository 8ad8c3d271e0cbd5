// The course of the simulation as a short fingerprint, to hold the
// WebAssembly build against the native one: every `every` frames, a running
// FNV-1a hash over the bits of the whole scene after each frame.
//
// Usage: course_hash FRAMES EVERY

#include "sim/planeten.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: course_hash FRAMES EVERY\n", stderr);
        return 2;
    }
    const long frames = std::strtol(argv[1], nullptr, 10);
    const long every = std::strtol(argv[2], nullptr, 10);
    if (frames < 0 || every < 1) {
        std::fputs("course_hash: FRAMES must be 0 or more, EVERY 1 or more\n", stderr);
        return 2;
    }
    Initialisatie();
    std::uint64_t hash = 14695981039346656037ULL;
    for (long frame = 1; frame <= frames; ++frame) {
        for (int i = 1; i <= aantalPlaneten; ++i) {
            Stap(i);
        }
        unsigned char bytes[sizeof planeten];
        std::memcpy(bytes, &planeten, sizeof planeten);
        for (const unsigned char b : bytes) {
            hash = (hash ^ b) * 1099511628211ULL;
        }
        if (frame % every == 0) {
            std::printf("%ld %016llx\n", frame, static_cast<unsigned long long>(hash));
        }
    }
    return 0;
}
