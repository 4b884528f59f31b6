/*
 * Forks the program under test with a pipe on each standard stream, putting the emulator before it
 * when its file is a 32-bit ELF. The parent then feeds the input pipe and collects both output
 * pipes in result_ through pump, which wait_for_output and finish call in short slices until their
 * deadline. A descriptor of -1 marks a stream as closed, and pump and finish steer by that. finish
 * comes last: it reaps the child and sets pid_ to -1, so signals must be sent before it. Without
 * finish, the destructor kills and reaps the child.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{
// TRUE when path is a 32-bit ELF program: built for i386, which the kernel
// of this machine may not run itself.
bool is_elf32 (const std::string &path)
{
    // Four bytes of magic and the class byte, where 1 means 32-bit. A file shorter than that gives
    // a short read and counts as not ELF.
    unsigned char ident [5] = {};
    int fd = ::open (path.c_str (), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got = ::read (fd, ident, sizeof ident);
    ::close (fd);
    return got == static_cast<ssize_t> (sizeof ident) &&
           std::memcmp (ident,
                        "\x7f"
                        "ELF",
                        4) == 0 &&
           ident [4] == 1;
}

// prefix, the emulator and args when the tests run under an emulator and
// args [0] is a program of it; args otherwise.
std::vector<std::string> under_emulator (std::vector<std::string> prefix,
                                         const std::vector<std::string> &args)
{
    const std::string emulator = ZENDREL_TEST_EMULATOR;
    if (emulator.empty () || args.empty () || !is_elf32 (args [0]))
        return args;
    // Gives prefix, emulator, program, arguments, in that order: each command in the chain starts
    // the one after it.
    prefix.push_back (emulator);
    prefix.insert (prefix.end (), args.begin (), args.end ());
    return prefix;
}
} // namespace

std::vector<std::string> emulated_command (const std::vector<std::string> &args)
{
    return under_emulator ({ZENDREL_TEST_RUNNER}, args);
}

std::vector<std::string> emulated_command_direct (const std::vector<std::string> &args)
{
    // env sets the variable and then replaces itself with the emulator, so no runner process stays
    // in between.
    return under_emulator (
        {"/usr/bin/env", std::string ("QEMU_LD_PREFIX=") + ZENDREL_SOURCE_DIR + "/tests/support/qemu-prefix"},
        args);
}

process::process (const std::vector<std::string> &given_args, const std::vector<std::string> &env,
                  bool own_group, const std::vector<int> &ignored, const std::string &core_dir)
{
    const std::vector<std::string> args = emulated_command (given_args);
    int in [2], out [2], err [2];
    if (::pipe (in) != 0 || ::pipe (out) != 0 || ::pipe (err) != 0)
        throw std::runtime_error ("pipe failed");
    pid_ = ::fork ();
    if (pid_ < 0)
        throw std::runtime_error ("fork failed");
    if (pid_ == 0)
    {
        if (own_group)
            ::setpgid (0, 0);
        ::dup2 (in [0], STDIN_FILENO);
        ::dup2 (out [1], STDOUT_FILENO);
        ::dup2 (err [1], STDERR_FILENO);
        // The child must drop the originals once they are duplicated: with its own copy of in [1]
        // open, it would never see its standard input end.
        for (int fd : {in [0], in [1], out [0], out [1], err [0], err [1]})
            ::close (fd);
        // putenv keeps the pointer instead of copying. The strings stay alive because the child
        // leaves this constructor only through execv or _exit.
        for (const std::string &entry : env)
            ::putenv (const_cast<char *> (entry.c_str ()));
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back (const_cast<char *> (arg.c_str ()));
        argv.push_back (nullptr);
        // An ignored signal stays ignored across execv, and the parent ignores SIGPIPE once it has
        // built a process, so the defaults are put back here.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::signal (sig, SIG_DFL);
        // After the defaults, so that a signal named in both lists ends up ignored.
        for (int sig : ignored)
            ::signal (sig, SIG_IGN);
        if (!core_dir.empty ())
        {
            rlimit limit{};
            ::getrlimit (RLIMIT_CORE, &limit);
            // Raising the soft limit as far as the hard one needs no privilege.
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit (RLIMIT_CORE, &limit);
            // Exit status 126 tells an unusable core_dir from 127, a program that could not be
            // executed.
            if (::chdir (core_dir.c_str ()) != 0)
                ::_exit (126);
        }
        ::execv (argv [0], argv.data ());
        ::_exit (127);
    }
    ::close (in [0]);
    ::close (out [1]);
    ::close (err [1]);
    // Only the parent's ends are kept. A copy of out [1] or err [1] left open here would keep pump
    // from ever reading an end of file.
    in_ = in [1];
    out_ = out [0];
    err_ = err [0];
    ::signal (SIGPIPE, SIG_IGN);
}

process::~process ()
{
    if (pid_ > 0)
    {
        ::kill (pid_, SIGKILL);
        ::waitpid (pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0)
            ::close (fd);
}

void process::write_input (const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size ())
    {
        // A pipe may take only part of the text, so each round goes on from done.
        const ssize_t n = ::write (in_, text.data () + done, text.size () - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A program that has closed its input gives EPIPE here, as SIGPIPE is ignored; the rest of
        // the text is dropped without an error.
        if (n <= 0)
            return;
        done += static_cast<std::size_t> (n);
    }
}

void process::close_input ()
{
    if (in_ >= 0)
        ::close (in_);
    // Makes a second call harmless, which finish relies on when the test has already closed the
    // input.
    in_ = -1;
}

// Reads whatever is available on both streams within limit; FALSE when both
// have ended.
bool process::pump (std::chrono::milliseconds limit)
{
    // poll skips negative descriptors and reports no events for them, so a closed stream can keep
    // its place in the array.
    pollfd fds [2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0)
        return false;
    const int ready = ::poll (fds, 2, static_cast<int> (limit.count ()));
    // A timeout or an interrupted poll is not the end of the streams; the callers check their own
    // deadline.
    if (ready <= 0)
        return true;
    char buffer [65536];
    int *const fdp [2] = {&out_, &err_};
    std::string *const sinks [2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2; i++)
    {
        // A writer that is gone may be reported as POLLHUP without POLLIN; the read below then
        // returns 0 and the stream is closed.
        if (*fdp [i] < 0 || (fds [i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t n = ::read (*fdp [i], buffer, sizeof (buffer));
        if (n > 0)
            sinks [i]->append (buffer, static_cast<std::size_t> (n));
        else if (n == 0 || errno != EINTR)
        {
            ::close (*fdp [i]);
            *fdp [i] = -1;
        }
    }
    return true;
}

bool process::wait_for_output (const std::string &text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now () + limit;
    // Searches all the output collected so far, so text that an earlier call read is found at
    // once.
    while (result_.out.find (text) == std::string::npos)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
            deadline - std::chrono::steady_clock::now ());
        // The last pump may have brought the text just as the streams ended, hence one more search
        // instead of a plain FALSE.
        if (left.count () <= 0 || !pump (std::min (left, std::chrono::milliseconds (100))))
            return result_.out.find (text) != std::string::npos;
    }
    return true;
}

void process::close_output ()
{
    if (out_ >= 0)
        ::close (out_);
    out_ = -1;
}

void process::send_signal (int sig)
{
    ::kill (pid_, sig);
}

void process::send_group_signal (int sig)
{
    ::kill (-pid_, sig);
}

process_result process::finish (std::chrono::milliseconds limit)
{
    close_input ();
    const auto deadline = std::chrono::steady_clock::now () + limit;
    // Waits for the streams and not for the process, so that a program with much to write cannot
    // block on a full pipe. A stream closed by close_output counts as ended.
    while (out_ >= 0 || err_ >= 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
            deadline - std::chrono::steady_clock::now ());
        if (left.count () <= 0)
        {
            // The output read so far is kept, and the wait below collects the killed child.
            result_.timed_out = true;
            ::kill (pid_, SIGKILL);
            break;
        }
        pump (std::min (left, std::chrono::milliseconds (100)));
    }
    int status = 0;
    ::waitpid (pid_, &status, 0);
    // The pid may be reused once the child is reaped, so the destructor must not signal it.
    pid_ = -1;
    result_.exited = WIFEXITED (status);
    if (result_.exited)
        result_.status = WEXITSTATUS (status);
    if (WIFSIGNALED (status))
    {
        result_.signal = WTERMSIG (status);
        // The core flag has a meaning only for a child ended by a signal.
        result_.core = WCOREDUMP (status);
    }
    return result_;
}

process_result run_process (const std::vector<std::string> &args, const std::string &input,
                            const std::vector<std::string> &env)
{
    process p (args, env);
    p.write_input (input);
    return p.finish ();
}
