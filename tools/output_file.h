// A file written in full or not at all: the data goes to a temporary file
// beside the target, which is moved over the target only once everything is
// written. "-" writes to standard output instead, and so does a name of the
// file standard output goes to (/dev/stdout); a device or a pipe is written
// as it is. A symbolic link stays: the file it leads to is replaced. A file
// is replaced only where this process may write to it.
#pragma once

#include "platform/files.h"

#include <string>
#include <string_view>

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // abandons an uncommitted file

    // Creates the temporary file (or takes standard output for "-"). A
    // target this process may not replace is refused here, before anything
    // is written.
    bool open(const std::string& target, std::string& error);

    // Writes all of `data`.
    bool write(std::string_view data, std::string& error);

    // Flushes to disk and closes: all that can fail but the move. A file
    // that fails is abandoned.
    bool finish(std::string& error);

    // Whether the target may still be replaced: asked of every output
    // before the first is committed.
    bool mayCommit(std::string& error) const;

    // Finishes, then moves the file over the target.
    bool commit(std::string& error);

    // Removes the temporary file; the target is left as it was.
    void abandon();

  private:
    std::string target_;
    std::string replaced_;  // where the links from the target lead
    std::string temporary_;
    files::Handle file_ = files::Handle::none;
    bool isStdout_ = false;
};

// Removes every temporary file still open; safe in a signal handler and on a
// thread of its own, for files::prepareProcess.
void abandonAllOutputFiles();
