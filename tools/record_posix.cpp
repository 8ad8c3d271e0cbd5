// The recorder on POSIX: libpng for PNG pictures; signals that end the process first
// remove the temporary files.

#include "tools/output_file.h"
#include "tools/record_platform.h"

#include <csignal>

namespace {

extern "C" void onSignal(int signal)
{
    abandonAllOutputFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

namespace recorder {

bool hasPngOutput()
{
    return true;
}

void prepareProcess()
{
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, onSignal);
    }
}

}  // namespace recorder
