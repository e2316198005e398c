// The helper process that runs libsane for one open device.
#ifndef OSTRADA_SANE_HELPERPROCESS_H
#define OSTRADA_SANE_HELPERPROCESS_H

#include <string>
#include <sys/types.h>

namespace ostrada::sanebridge {

// "<folder of lld.so>/ostrada-sane-helper", or empty when lld.so's own path is unknown.
std::string HelperPath();

class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { Kill(); }

    // Starts the helper with a socketpair as its descriptor 3. False (traced) when it cannot.
    bool Start();
    // Ends the helper for good: SIGKILL, then reaps it (waiting at most a few seconds, in case
    // it sits in an uninterruptible device call), and closes our end of the socket.
    void Kill();

    bool Alive() const { return m_pid > 0; }
    int Fd() const { return m_fd; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
};

} // namespace ostrada::sanebridge

#endif
