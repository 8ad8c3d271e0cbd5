// A file written in full or not at all: the data goes to a temporary file
// beside the target, which is renamed over the target only once everything is
// written. "-" writes to standard output instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // abandons an uncommitted file

    // Creates the temporary file (or takes standard output for "-").
    bool open(const std::string& target, std::string& error);

    // Writes all of `data`, retrying short writes.
    bool write(std::string_view data, std::string& error);

    // Flushes to disk and renames over the target.
    bool commit(std::string& error);

    // Removes the temporary file; the target is left as it was.
    void abandon();

  private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool isStdout_ = false;
};

// Removes every temporary file still open; safe to call from a signal handler.
void abandonAllOutputFiles();
