// Runs the built program as a user would: arguments, standard input, the
// text it writes on both streams, its exit status, and signals sent to it.
#ifndef ZENDREL_TESTS_SUPPORT_PROCESS_H
#define ZENDREL_TESTS_SUPPORT_PROCESS_H

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

struct process_result
{
    int status = -1;     // exit status, when exited normally
    int signal = 0;      // terminating signal, when killed
    bool exited = false; // ended by exit
    bool core = false;   // killed by a signal that left a core dump
    bool timed_out = false;
    std::string out;
    std::string err;
};

class process
{
  public:
    // Starts program with the arguments (argv [0] is program) and the
    // environment of the test plus env ("NAME=value" entries).
    // With own_group the program leads a process group of its own, which
    // send_group_signal reaches as a whole (as a terminal or timeout does).
    // The program starts with every signal's default action, except those in
    // ignored, which it inherits ignored (as from nohup). With a core_dir,
    // it may dump a core as large as the system allows, in that directory,
    // which is then its working directory.
    explicit process (const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                      bool own_group = false, const std::vector<int> &ignored = {},
                      const std::string &core_dir = {});
    ~process ();
    process (const process &) = delete;
    process &operator= (const process &) = delete;

    // Writes to the program's standard input; close_input ends it.
    void write_input (const std::string &text);
    void close_input ();
    // Reads the program's output until its standard output holds text (TRUE)
    // or the program has ended or the time limit passed (FALSE).
    bool wait_for_output (const std::string &text,
                          std::chrono::milliseconds limit = std::chrono::seconds (20));
    // Closes the reading end of the program's standard output, as a reader
    // that has had enough does: later writes of the program fail. What it
    // wrote so far stays in the result.
    void close_output ();
    void send_signal (int sig);
    void send_group_signal (int sig);
    // Reads until the program ends (or the limit passes: it is then killed).
    process_result finish (std::chrono::milliseconds limit = std::chrono::seconds (60));

  private:
    bool pump (std::chrono::milliseconds limit);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    process_result result_;
};

// The command that runs args: args itself, or, where the tests were built for
// a kernel that cannot run them, the emulator followed by args when args [0]
// is such a program.
std::vector<std::string> emulated_command (const std::vector<std::string> &args);
// The same, with the emulator started directly rather than through the test
// runner, whose filter of the emulator's own messages goes on after the
// program has ended: for a program whose output must be on a terminal when
// it ends (script).
std::vector<std::string> emulated_command_direct (const std::vector<std::string> &args);

// Runs program to its end with the given standard input.
process_result run_process (const std::vector<std::string> &args, const std::string &input = {},
                            const std::vector<std::string> &env = {});

#endif
