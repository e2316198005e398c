// The helper process that runs libsane for one open device.
#ifndef OSTRADA_SANE_HELPERPROCESS_H
#define OSTRADA_SANE_HELPERPROCESS_H

#include <string>
#include <sys/types.h>

namespace ostrada::sanebridge {

// The helper program for a device name: ostrada-wsd-helper for a network device ("wsd:"
// followed by its scan service's address), ostrada-sane-helper for every other (SANE) name.
const char* HelperFor(const std::string& deviceName);

// "<folder of lld.so>/<program>", or empty when lld.so's own path is unknown.
std::string HelperPath(const char* program);

class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { Kill(); }

    // Starts `program` (a name from HelperFor, found beside lld.so) with a socketpair as its
    // descriptor 3. False (traced) when it cannot.
    bool Start(const char* program);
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
