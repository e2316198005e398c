/*
 * Serves requests that arrive as lines on kPollerFd and answers each on the same descriptor, using
 * a libsane loaded at run time. Run loads and starts the library, then loops: "L" lists the local
 * devices, "P" opens one device, reads its sensor options and closes it, and "Q" or the end of
 * input leaves the loop. List and a completed Poll finish their reply with a line holding "."; a
 * "B" or "E" line stands alone instead. RunPoller prepares the process first, so that it does not
 * outlive its parent.
 */
#include "Poller.h"

#include <sane/sane.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

#include "Wire.h"
#include "platform/devicelock.h"

namespace ostrada::monitor {

namespace {

struct Sane {
    void* library = nullptr;
    SANE_Status (*init)(SANE_Int*, SANE_Auth_Callback) = nullptr;
    void (*exit)() = nullptr;
    SANE_Status (*getDevices)(const SANE_Device***, SANE_Bool) = nullptr;
    SANE_Status (*open)(SANE_String_Const, SANE_Handle*) = nullptr;
    void (*close)(SANE_Handle) = nullptr;
    const SANE_Option_Descriptor* (*descriptor)(SANE_Handle, SANE_Int) = nullptr;
    SANE_Status (*control)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
    SANE_String_Const (*statusText)(SANE_Status) = nullptr;

    // Stops at the first entry point that cannot be found, so the dlerror() text that Run sends
    // describes exactly that failure.
    bool Load() {
        // RTLD_NOW makes an unresolvable symbol fail here instead of in the middle of a poll.
        library = ::dlopen("libsane.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return false;
        // `fn` is taken by reference so that each address is cast to the pointer type of the
        // member it fills.
        auto get = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(library, name));
            return fn != nullptr;
        };
        return get(init, "sane_init") && get(exit, "sane_exit") &&
               get(getDevices, "sane_get_devices") && get(open, "sane_open") &&
               get(close, "sane_close") && get(descriptor, "sane_get_option_descriptor") &&
               get(control, "sane_control_option") && get(statusText, "sane_strstatus");
    }
};

class Poller {
public:
    int Run() {
        if (!m_sane.Load()) {
            Send("E " + wire::Encode(std::string("libsane: ") + ::dlerror()));
            return 1;
        }
        SANE_Int version = 0;
        const SANE_Status st = m_sane.init(&version, nullptr);
        if (st != SANE_STATUS_GOOD) {
            Send("E " + wire::Encode(m_sane.statusText(st)));
            return 1;
        }
        std::string line;
        while (ReadLine(&line)) {
            const auto fields = wire::Split(line);
            if (fields.empty())
                continue;
            // Leaves the loop rather than returning, so that "Q" and the end of input both pass
            // through sane_exit below.
            if (fields[0] == "Q")
                break;
            if (fields[0] == "L")
                List();
            else if (fields[0] == "P" && fields.size() == 2)
                Poll(fields[1]);
            else
                Send("E " + wire::Encode("bad request"));
        }
        m_sane.exit();
        return 0;
    }

private:
    void List() {
        const SANE_Device** devices = nullptr;
        std::string reply;
        // Local devices only: network scanners have no buttons that SANE reports, and their
        // discovery is slow.
        if (m_sane.getDevices(&devices, SANE_TRUE) == SANE_STATUS_GOOD && devices)
            for (int i = 0; devices[i]; ++i)
                if (devices[i]->name && *devices[i]->name)
                    reply += "D " + wire::Encode(devices[i]->name) + "\n";
        // Each "D" line brings its own newline, so the "." stands on a line by itself, also when
        // no device was found.
        Send(reply + ".");
    }

    void Poll(const std::string& device) {
        // Without a lock file the poll goes on: only a job that holds the device stops it.
        platform::DeviceLock lock;
        if (lock.Acquire(device, 0, /*exclusive=*/true) ==
            platform::DeviceLock::Result::HeldElsewhere) {
            Send("B");
            return;
        }
        SANE_Handle handle = nullptr;
        const SANE_Status st = m_sane.open(device.c_str(), &handle);
        if (st != SANE_STATUS_GOOD) {
            // Released before the reply: whoever acts on the answer does not find the device still
            // locked by this poll.
            lock.Release();
            Send(st == SANE_STATUS_DEVICE_BUSY ? std::string("B")
                                               : "E " + wire::Encode(m_sane.statusText(st)));
            return;
        }
        std::string reply;
        // Option 0 holds the number of options in SANE, so sensors are looked for from 1 until a
        // null descriptor.
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = m_sane.descriptor(handle, i);
            if (!d)
                break;
            // A sensor: the program can read it, only the device sets it (scanbd's and
            // insaned's rule).
            if (!(d->cap & SANE_CAP_SOFT_DETECT) || (d->cap & SANE_CAP_SOFT_SELECT) ||
                (d->cap & SANE_CAP_INACTIVE) || !d->name || !*d->name)
                continue;
            std::string value;
            char type = 0;
            if (d->type == SANE_TYPE_BOOL || d->type == SANE_TYPE_INT) {
                // `size` counts bytes and the option may be an array: 8 bytes make two 4-byte
                // words. At least one word is kept so that words[0] exists.
                std::vector<SANE_Word> words(std::max<std::size_t>(
                    1, static_cast<std::size_t>(d->size) / sizeof(SANE_Word)));
                if (m_sane.control(handle, i, SANE_ACTION_GET_VALUE, words.data(), nullptr) !=
                    SANE_STATUS_GOOD)
                    continue;
                type = d->type == SANE_TYPE_BOOL ? 'b' : 'i';
                value = std::to_string(words[0]);
            } else if (d->type == SANE_TYPE_STRING && d->size > 0 && d->size <= 4096) {
                // The extra zero byte ends the text even if the backend fills all `size` bytes.
                std::vector<char> text(static_cast<std::size_t>(d->size) + 1, 0);
                if (m_sane.control(handle, i, SANE_ACTION_GET_VALUE, text.data(), nullptr) !=
                    SANE_STATUS_GOOD)
                    continue;
                type = 's';
                value = text.data();
            } else {
                continue;
            }
            reply += "S " + wire::Encode(d->name) + " " + type + " " + wire::Encode(value) + "\n";
        }
        // Closed while the lock is still held, so the next holder does not meet a device that is
        // still open here.
        m_sane.close(handle);
        lock.Release();
        Send(reply + ".");
    }

    // Bytes after the newline stay in m_buffer, so several requests that arrive in one read are
    // served in turn.
    bool ReadLine(std::string* line) {
        for (;;) {
            const std::size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                *line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::read(kPollerFd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // The end of input, a read error, or more than 65536 buffered bytes without a newline
            // ends the loop in Run.
            if (n <= 0 || m_buffer.size() > 65536)
                return false;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void Send(const std::string& text) {
        const std::string out = text + "\n";
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(kPollerFd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Nobody is left to answer, so the process ends at once, without sane_exit.
            if (n <= 0)
                ::_exit(1);
            done += static_cast<std::size_t>(n);
        }
    }

    Sane m_sane;
    std::string m_buffer;
};

} // namespace

int RunPoller() {
    // The poller ends with the monitor, also when the monitor is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call sends no signal; being adopted by process 1 reveals
    // that case.
    if (::getppid() == 1)
        return 1;
    ::signal(SIGPIPE, SIG_IGN);
    return Poller().Run();
}

} // namespace ostrada::monitor
