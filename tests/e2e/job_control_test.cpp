// The program as a job of an interactive shell with job control, bash and
// dash, on a pseudo-terminal: started with &, stopped with Ctrl-Z, resumed
// with fg or bg. Each case checks how the program ended, what it printed, the
// terminal's settings afterwards and that the audio server let go of it.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/e2e/program_driver.h"
#include "tests/e2e/shell_session.h"
#include "tests/support/audio_server.h"
#include "tests/support/temp_files.h"
#include "tests/support/waiting.h"

namespace {

using namespace std::chrono_literals;

const char* const PROMPT = "press s to record sample  \n";

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool in_program_mode(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_lflag & ISIG) != 0 && t.c_cc[VMIN] == 1 &&
           t.c_cc[VTIME] == 0;
}

struct ShellCase {
    const char* name;
    const char* shell;
    bool tostop;  // stty tostop: output from the background stops a job
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

class JobControlTest : public ::testing::TestWithParam<ShellCase> {
protected:
    void SetUp() override {
        shell = std::make_unique<e2e::Shell>(GetParam().shell);
        ASSERT_TRUE(shell->output_of("true", 10s)) << shell->transcript();
        if (GetParam().tostop) {
            ASSERT_TRUE(shell->output_of("stty tostop", 5s));
        }
        // As the shell's jobs get the terminal: the shell's own line editing
        // may set other modes while it waits for a command.
        const auto settings = shell->output_of("stty -g", 5s);
        ASSERT_TRUE(settings);
        settings_before = *settings;
        at_prompt_before = e2e::describe(shell->settings());
        std::string name = test_support::temp_template("waterfall-job-errors");
        const int fd = mkstemp(name.data());
        ASSERT_GE(fd, 0);
        close(fd);
        errors_path = name;
    }
    void TearDown() override {
        shell.reset();
        std::remove(errors_path.c_str());
    }

    // Starts the program from the shell, with & or in the foreground.
    void start(bool background) {
        shell->run(e2e::quote(e2e::program_path()) + " 2>" + e2e::quote(errors_path) +
                   (background ? " &" : ""));
        pid = shell->child(5s);
        ASSERT_GT(pid, 0) << shell->transcript();
        window = e2e::find_window(10s);
        if (window.empty() && e2e::process_state(pid) == '\0') {
            const auto status = shell->last_status(2s);
            FAIL() << "ended before its window showed, status " << status.value_or("?") << "\n"
                   << shell->transcript() << "\nerrors: " << errors();
        }
        ASSERT_FALSE(window.empty()) << shell->transcript() << "\nerrors: " << errors();
    }
    std::string errors() const {
        std::ifstream in(errors_path);
        std::stringstream e;
        e << in.rdbuf();
        return e.str();
    }
    // One second of a tone recorded (the terminal's mode, in the foreground,
    // holds from start-up).
    void record_tone() { ASSERT_EQ(e2e::record_tone_with_s(window, pid, 1000.0), ""); }
    void expect_playback_heard() {
        const e2e::Heard heard = e2e::play_back_and_listen(window, 1000.0, 0.8);
        EXPECT_EQ(heard.missed, "");
        EXPECT_NEAR(heard.peak_hz, 1000.0, 30.0) << "the recording was not played back";
        EXPECT_GT(heard.amplitude, 0.1);
    }
    // The exit status of the background job, once it ends (bash may report
    // the job's end first).
    std::string job_status() {
        const auto out = shell->output_of("wait %1; echo $?", 5s);
        if (!out) return "(still running)";
        return out->substr(out->rfind('\n') + 1);
    }
    void expect_running() {
        EXPECT_NE(e2e::process_state(pid), 'T') << "stopped:\n" << shell->transcript();
    }
    // After the program's end: the terminal as the shell's next job gets it,
    // nothing on the error stream, the one line on the terminal, nothing left
    // on the audio server.
    void expect_ended_cleanly() {
        EXPECT_EQ(shell->output_of("stty -g", 5s).value_or("(no answer)"), settings_before);
        EXPECT_EQ(errors(), "");
        const std::string transcript = shell->transcript();
        EXPECT_EQ(count_of(transcript, PROMPT), 1) << transcript;
        EXPECT_EQ(count_of(transcript, "tty output"), 0) << transcript;
        EXPECT_EQ(audio_test::held_after_end(pid), "");
    }

    std::unique_ptr<e2e::Shell> shell;
    std::string settings_before;
    std::string at_prompt_before;
    std::string errors_path;
    pid_t pid = -1;
    std::string window;
};

TEST_P(JobControlTest, StartedWithAmpersandRecordsPlaysAndQuits) {
    start(true);
    ASSERT_NO_FATAL_FAILURE(record_tone());
    expect_running();
    EXPECT_EQ(shell->output_of("stty -g", 5s).value_or("(no answer)"), settings_before)
        << "the terminal was changed from the background";
    expect_playback_heard();
    expect_running();
    e2e::press_key(window, "Escape");
    EXPECT_EQ(job_status(), "0");
    EXPECT_EQ(count_of(shell->transcript(), "Stopped"), 0) << shell->transcript();
    expect_ended_cleanly();
}

TEST_P(JobControlTest, CtrlZThenBgThenEscEndsAtOnce) {
    start(false);
    ASSERT_NO_FATAL_FAILURE(record_tone());
    EXPECT_TRUE(in_program_mode(shell->settings())) << e2e::describe(shell->settings());
    const std::size_t from = shell->transcript().size();
    shell->type("\x1a");
    ASSERT_TRUE(shell->wait_for("Stopped", from, 5s)) << shell->transcript();
    EXPECT_EQ(e2e::process_state(pid), 'T');
    EXPECT_EQ(shell->output_of("stty -g", 5s).value_or("(no answer)"), settings_before);
    ASSERT_TRUE(shell->output_of("bg", 5s));
    // Until the job runs again (expect_running() tells if it never does).
    test_support::wait_until([this] { return e2e::process_state(pid) != 'T'; }, 5s);
    expect_running();
    expect_playback_heard();
    expect_running();
    e2e::press_key(window, "Escape");
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_EQ(job_status(), "0");
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2s) << "Esc did not end it at once";
    EXPECT_EQ(count_of(shell->transcript(), "Stopped"), 1) << shell->transcript();
    expect_ended_cleanly();
}

const ShellCase BACKGROUND_CASES[] = {
    {"bash", "bash", false},
    {"dash", "dash", false},
    {"bash_tostop", "bash", true},
};

INSTANTIATE_TEST_SUITE_P(Shells, JobControlTest, ::testing::ValuesIn(BACKGROUND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

class StoppedInTheForeground : public JobControlTest {};

TEST_P(StoppedInTheForeground, CtrlZGivesTheTerminalBackAndFgTakesItAgain) {
    start(false);
    // From start-up, before any recording.
    EXPECT_TRUE(in_program_mode(shell->settings())) << e2e::describe(shell->settings());
    ASSERT_EQ(e2e::record_with_s(window, pid), "");
    EXPECT_TRUE(in_program_mode(shell->settings())) << e2e::describe(shell->settings());

    std::size_t from = shell->transcript().size();
    shell->type("\x1a");
    ASSERT_TRUE(shell->wait_for("Stopped", from, 5s)) << shell->transcript();
    EXPECT_EQ(e2e::process_state(pid), 'T');
    // The shell has its terminal as it left it (dash keeps no settings of its
    // own and read an end-of-file from the program's old mode).
    EXPECT_EQ(e2e::describe(shell->settings()), at_prompt_before);
    EXPECT_EQ(shell->output_of("echo still here", 5s).value_or("(no answer)"), "still here");
    EXPECT_EQ(shell->output_of("stty -g", 5s).value_or("(no answer)"), settings_before);
    ASSERT_TRUE(shell->alive());

    from = shell->transcript().size();
    shell->run("fg; echo '<<'S$?");
    bool mode_back = false;
    for (int i = 0; i < 200 && !mode_back; ++i) {
        mode_back = in_program_mode(shell->settings());
        if (!mode_back) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(mode_back) << e2e::describe(shell->settings());
    // The shell names the job it resumes, its command line (bash and dash
    // quote it differently), before it resumes it: read whole.
    ASSERT_TRUE(shell->wait_for(errors_path, from, 5s)) << shell->transcript();
    ASSERT_TRUE(shell->wait_for("\n", shell->transcript().find(errors_path, from), 5s))
        << shell->transcript();

    // A key typed into the terminal while a recording runs is not echoed,
    // and cuts that recording short without Enter.
    const std::size_t typed_at = shell->transcript().size();
    const auto begin = std::chrono::steady_clock::now();
    e2e::press_key(window, "s");
    ASSERT_TRUE(e2e::wait_for_recording_stream(pid, 5s)) << "no recording began";
    shell->type("x");
    e2e::press_key(window, "Left");
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - begin < 3s) {
        const e2e::Image img = e2e::screenshot_of(window);
        shown = img.width > 0 &&
                img.count(e2e::is_white, 10, img.height - 110, 320, img.height - 30) > 100;
    }
    EXPECT_TRUE(shown);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 900ms)
        << "the recording ran its full second despite the keystroke";
    EXPECT_EQ(shell->transcript().substr(typed_at), "") << "the keystroke was echoed";

    e2e::press_key(window, "Escape");
    EXPECT_TRUE(shell->wait_for("<<S0", from, 5s)) << shell->transcript();
    // The keystroke was taken away once it had cut the recording short: it
    // does not reach the shell as a command of its own.
    const std::size_t after_end = shell->transcript().size();
    EXPECT_EQ(shell->output_of("echo done", 5s).value_or("(no answer)"), "done");
    EXPECT_EQ(shell->transcript().find("not found", after_end), std::string::npos)
        << shell->transcript();
    expect_ended_cleanly();
}

const ShellCase FOREGROUND_CASES[] = {
    {"bash", "bash", false},
    {"dash", "dash", false},
};

INSTANTIATE_TEST_SUITE_P(Shells, StoppedInTheForeground, ::testing::ValuesIn(FOREGROUND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
