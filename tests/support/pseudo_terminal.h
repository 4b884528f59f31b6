// A pseudo-terminal pair that plays a GPS receiver on a serial port: the
// test writes the receiver's bytes through the master side, the logger reads
// the slave device, and closing the master is the receiver going away.
#ifndef ZENDREL_TESTS_SUPPORT_PSEUDO_TERMINAL_H
#define ZENDREL_TESTS_SUPPORT_PSEUDO_TERMINAL_H

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

class pseudo_terminal
{
  public:
    // Opens the pair; the slave stays open here too (without becoming the
    // test's controlling terminal), so that its settings can be read and set
    // while the logger has it, and before and after.
    pseudo_terminal ()
    {
        // Neither side may leak into the logger the test starts: a copy of
        // the master there would keep the line from ever hanging up.
        master_ = ::posix_openpt (O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::fcntl (master_, F_SETFD, FD_CLOEXEC) != 0 || ::grantpt (master_) != 0 ||
            ::unlockpt (master_) != 0)
            return;
        const char *const name = ::ptsname (master_);
        if (name == nullptr)
            return;
        name_ = name;
        slave_ = ::open (name_.c_str (), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~pseudo_terminal ()
    {
        hang_up ();
        if (slave_ >= 0)
            ::close (slave_);
    }
    pseudo_terminal (const pseudo_terminal &) = delete;
    pseudo_terminal &operator= (const pseudo_terminal &) = delete;

    bool ok () const { return master_ >= 0 && slave_ >= 0; }
    // The device the logger opens.
    const std::string &device () const { return name_; }
    int slave () const { return slave_; }

    // The receiver sends: every byte, waiting while the line is full.
    bool send (const std::string &bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size ())
        {
            const ssize_t n = ::write (master_, bytes.data () + done, bytes.size () - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t> (n);
        }
        return true;
    }

    // The receiver is unplugged.
    void hang_up ()
    {
        if (master_ >= 0)
            ::close (master_);
        master_ = -1;
    }

    termios settings () const
    {
        termios t{};
        ::tcgetattr (slave_, &t);
        return t;
    }
    bool set (const termios &t) const { return ::tcsetattr (slave_, TCSANOW, &t) == 0; }

    // Bytes sent that nobody has read yet.
    int pending () const
    {
        int n = 0;
        return ::ioctl (slave_, FIONREAD, &n) == 0 ? n : -1;
    }

    // Waits until the line has been set to raw (no line editing) by whoever
    // opened the device; false when it is not within the limit.
    bool wait_for_raw (std::chrono::milliseconds limit = std::chrono::seconds (20)) const
    {
        const auto until = std::chrono::steady_clock::now () + limit;
        while ((settings ().c_lflag & ICANON) != 0)
        {
            if (std::chrono::steady_clock::now () > until)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return true;
    }

    // Cooked, without echo (nobody reads the echo), at 9600 baud: the state a
    // device may be in before the logger takes it.
    static termios cooked ()
    {
        termios t{};
        t.c_iflag = ICRNL | IXON;
        t.c_oflag = OPOST;
        t.c_cflag = CS7 | PARENB | CREAD;
        t.c_lflag = ICANON | ISIG | IEXTEN;
        t.c_cc [VMIN] = 1;
        t.c_cc [VINTR] = 3;
        t.c_cc [VEOF] = 4;
        ::cfsetispeed (&t, B9600);
        ::cfsetospeed (&t, B9600);
        return t;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

// The settings that a logger run must give back, compared field by field.
inline bool same_settings (const termios &a, const termios &b)
{
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag)
        return false;
    if (::cfgetispeed (&a) != ::cfgetispeed (&b) || ::cfgetospeed (&a) != ::cfgetospeed (&b))
        return false;
    for (int i = 0; i < NCCS; i++)
        if (a.c_cc [i] != b.c_cc [i])
            return false;
    return true;
}

// The device is raw 8N1 at speed: no line editing, echo, signals or byte
// translation; eight bits, no parity, one stop bit; receiving; no modem lines.
inline ::testing::AssertionResult raw_8n1 (const termios &t, speed_t speed)
{
    if ((t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) != 0)
        return ::testing::AssertionFailure () << "line editing, echo or signals left on";
    if ((t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | PARMRK | INPCK | BRKINT)) != 0)
        return ::testing::AssertionFailure () << "input translation left on";
    if ((t.c_oflag & OPOST) != 0)
        return ::testing::AssertionFailure () << "output processing left on";
    if ((t.c_cflag & CSIZE) != CS8 || (t.c_cflag & (PARENB | CSTOPB)) != 0)
        return ::testing::AssertionFailure () << "not 8N1";
    if ((t.c_cflag & (CREAD | CLOCAL)) != (CREAD | CLOCAL))
        return ::testing::AssertionFailure () << "not receiving, or waiting for modem lines";
    if (::cfgetispeed (&t) != speed || ::cfgetospeed (&t) != speed)
        return ::testing::AssertionFailure () << "speed " << ::cfgetispeed (&t) << " not " << speed;
    return ::testing::AssertionSuccess ();
}

#endif
