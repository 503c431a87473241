// Forked children with their standard output and call log captured.
#include "tests/support/child_process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/call_log.h"

namespace {

// Forks a child to run a test body and brings back its standard output and call log over two
// pipes, then sorts its end into returned, exited or killed. The child sends its log from an exit
// handler, so a body that calls exit() still delivers it, while one killed by a signal does not.
// Status 77 marks a body that returned, so a body that exits with 77 itself counts as returned.
constexpr int RETURNED_STATUS = 77;
int log_fd = -1;

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text, so the rest is offered again.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Runs at exit, before stdio is flushed and however the body ended the process.
void send_call_log() {
    std::string text;
    for (const auto& e : call_log::entries()) text += e + "\n";
    write_all(log_fd, text);
    close(log_fd);
}

}  // namespace

child_result run_in_child(const std::function<void()>& body) {
    int out_pipe[2];
    int log_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(log_pipe) != 0) std::abort();
    // Text still buffered at the fork would be copied into the child and come out twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        close(out_pipe[0]);
        close(log_pipe[0]);
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[1]);
        std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        log_fd = log_pipe[1];
        std::atexit(send_call_log);
        body();
        std::exit(RETURNED_STATUS);
    }
    // Until the parent's own write ends are closed, the reads below never see end of file.
    close(out_pipe[1]);
    close(log_pipe[1]);

    std::string out;
    std::string log;
    // Both pipes are drained together, since a child blocked on a full one would never finish the
    // other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {log_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&out, &log};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll() skips negative descriptors.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);

    child_result result;
    result.out = out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) result.calls.push_back(line);
    if (WIFEXITED(wstatus)) {
        result.returned = WEXITSTATUS(wstatus) == RETURNED_STATUS;
        result.exited = !result.returned;
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}
