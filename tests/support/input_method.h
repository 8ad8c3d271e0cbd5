// An input method as on a Japanese desktop, for one X display.
#pragma once

#include "tests/support/common.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

// A private session bus, IBus on it with its XIM server, and the Anthy
// engine chosen, set to start in Hiragana: letters, Space and Return go to
// its composition.
class InputMethod {
  public:
    explicit InputMethod(const std::string& display);

    InputMethod(const InputMethod&) = delete;
    InputMethod& operator=(const InputMethod&) = delete;

    ~InputMethod();

    bool ready() const { return ready_; }

    // What a program on the display needs to use it, as a desktop sets it.
    // The bus address is found where IBus writes it, under the user's
    // configuration folder.
    Environment environment() const;

  private:
    pid_t Start(std::vector<std::string> args) const;

    // A command's standard output, run in the input method's environment.
    std::string Output(const std::string& command) const;

    std::string dir_, bus_, address_;
    Environment environment_;
    std::vector<pid_t> pids_;
    bool ready_ = false;
};

}  // namespace e2e
