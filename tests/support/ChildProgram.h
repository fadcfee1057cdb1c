// A program run as a child the way a user or a script runs it: its standard output
// captured, its standard error read as it comes through a pipe or a real pseudo-terminal,
// and signals sent to it (POSIX only).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kes::test {

class ChildProgram {
  public:
    enum class ErrTo { Pipe, Terminal };
    // Starts argv with env ("NAME=value") added to the environment; standard input is
    // /dev/null, standard output goes to a file read at the end.
    ChildProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 ErrTo err = ErrTo::Pipe);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t Pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    // Reads standard error until it holds text (true) or the program ends or the
    // deadline passes (false); the deadline only keeps a broken run from hanging.
    bool WaitForErr(const std::string& text,
                    std::chrono::seconds deadline = std::chrono::seconds(120));
    void Signal(int sig) const;
    // Whether the signal is still waiting to be taken by the program.
    bool Pending(int sig) const;
    // Waits for the end; gives the exit code, or 128 + the signal that killed it (and
    // Killed() then says so).
    int Wait();
    bool Killed() const { return killed_; }
    const std::string& Err() const { return err_; }
    const std::string& Out() const { return out_; }

  private:
    bool ReadSome(int timeoutMs);

    pid_t pid_ = -1;
    int errFd_ = -1;
    std::string outPath_;
    std::string err_, out_;
    bool killed_ = false;
    bool waited_ = false;
    int status_ = -1;
};

// Runs a program to its end with standard error through a pipe.
struct ProgramResult {
    int Status = -1;
    std::string Out, Err;
};
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {});

}  // namespace kes::test
