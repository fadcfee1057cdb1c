// A child program with its outputs: fork and exec, a pipe or forkpty for standard error.
#include "ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kes::test {

namespace {

// Runs in the forked child and never returns. Any failure ends in _exit(127), which skips the exit
// handlers and stream buffers copied from the test process. execv does not search PATH, so argv[0]
// must be a path to the program.
[[noreturn]] void Exec(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& outPath) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    // putenv keeps the pointer instead of copying, which works because `env` lives until execv
    // replaces the process.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The test's own blocked or ignored signals are not the program's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(args[0], args.data());
    ::_exit(127);
}

}  // namespace

ChildProgram::ChildProgram(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, ErrTo err) {
    // A writable array, because mkstemp puts the chosen name in place of the X's. The file is only
    // reserved here; the child opens it again by name.
    char tmpl[] = "/tmp/kes-child-out.XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return;
    ::close(fd);
    outPath_ = tmpl;
    if (err == ErrTo::Terminal) {
        int master = -1;
        // forkpty makes the terminal the child's descriptors 0, 1 and 2. Exec then replaces 0 and
        // 1, so only standard error stays on it.
        pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            // Raw: what the program writes reaches the reader byte for byte.
            struct termios t;
            if (::tcgetattr(2, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(2, TCSANOW, &t);
            }
            Exec(argv, env, outPath_);
        }
        errFd_ = master;
    } else {
        // Close-on-exec drops both pipe ends in the program, but the copy dup2 makes on descriptor
        // 2 stays open. The parent must close its own write end too, or reading would never reach
        // the end.
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(p[1], 2);
            Exec(argv, env, outPath_);
        }
        ::close(p[1]);
        errFd_ = p[0];
    }
}

// A program still running is killed before Wait, which would otherwise read until it ended by
// itself. Waiting also reaps it, so no zombie is left.
ChildProgram::~ChildProgram() {
    if (pid_ > 0 && !waited_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    if (errFd_ >= 0) ::close(errFd_);
    if (!outPath_.empty()) ::unlink(outPath_.c_str());
}

// True means that more may come, not that something was read: 100 ms of silence gives true, so the
// caller can check its deadline and try again. False means the stream has ended or, with a timeout
// of 0, that nothing was ready.
bool ChildProgram::ReadSome(int timeoutMs) {
    if (errFd_ < 0) return false;
    struct pollfd p {
        errFd_, POLLIN, 0
    };
    if (::poll(&p, 1, timeoutMs) <= 0) return timeoutMs == 0 ? false : true;
    char buf[4096];
    const ssize_t n = ::read(errFd_, buf, sizeof buf);
    if (n <= 0) {  // the end (EIO on a terminal whose program is gone)
        ::close(errFd_);
        errFd_ = -1;
        return false;
    }
    err_.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Searches all that has been read since the start, so text that arrived before the call counts at
// once. Reading in steps of 100 ms lets the deadline be checked while the program is silent.
bool ChildProgram::WaitForErr(const std::string& text, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (err_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || !ReadSome(100)) return false;
    }
    return true;
}

void ChildProgram::Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

// Linux lists pending signals in hexadecimal masks, for the whole process (ShdPnd) and for the
// thread (SigPnd). Signal n is bit n - 1, so SIGINT, 2, is mask 0x2. Both labels are 7 characters
// long, hence the offset.
bool ChildProgram::Pending(int sig) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
        const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        if (mask & (1ull << (sig - 1))) return true;
    }
    return false;
}

// Later calls return the stored status, since a child can be reaped only once.
int ChildProgram::Wait() {
    if (waited_) return status_;
    // Standard error is read to its end first, so a program writing much never blocks.
    while (errFd_ >= 0) ReadSome(-1);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
    }
    waited_ = true;
    killed_ = WIFSIGNALED(st);
    // A program ended by SIGKILL, signal 9, gives 137, as a shell reports it.
    status_ = killed_ ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    // Read only after the program has ended, when its output is complete; until then Out() is
    // empty.
    std::ifstream in(outPath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out_ = s.str();
    return status_;
}

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
    ChildProgram p(argv, env);
    ProgramResult r;
    r.Status = p.Wait();
    r.Out = p.Out();
    r.Err = p.Err();
    return r;
}

}  // namespace kes::test
