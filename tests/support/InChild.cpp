/*
 * Forks a child that runs the function and sends its string back through a pipe. The parent
 * gathers the text, then reaps the child and appends how it ended if that was not exit 0.
 */
#include "InChild.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kes::test {

std::string InChild(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(fds[0]);
        // Fails when the descriptor limit is 4000 or lower; the caller then gets "[exit 1]".
        if (::dup2(fds[1], kChildAnswerFd) != kChildAnswerFd) ::_exit(1);
        ::close(fds[1]);
        const std::string out = fn();
        const ssize_t n = ::write(kChildAnswerFd, out.data(), out.size());
        ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    // Read to the end before waitpid: a child whose answer overfills the pipe blocks in write
    // until someone reads. The end comes only because the parent has closed its own write end.
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return out + "[killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    if (WEXITSTATUS(status) != 0) return out + "[exit " + std::to_string(WEXITSTATUS(status)) + "]";
    return out;
}

}  // namespace kes::test
