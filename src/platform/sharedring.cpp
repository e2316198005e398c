#include "platform/sharedring.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/trace.h"

namespace ostrada::platform {

SharedRing::SharedRing(SharedRing&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_fd(std::exchange(other.m_fd, -1)) {}

SharedRing& SharedRing::operator=(SharedRing&& other) noexcept {
    if (this != &other) {
        Reset();
        m_base = std::exchange(other.m_base, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool SharedRing::Create(const char* name, std::size_t bytes) {
    Reset();
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (bytes == 0 || bytes > (std::size_t{1} << 40))
        return false;
    m_size = (bytes + page - 1) / page * page;
    m_fd = ::memfd_create(name, MFD_CLOEXEC);
    if (m_fd < 0) {
        TraceF("shared ring: memfd_create: %s", std::strerror(errno));
        Reset();
        return false;
    }
    if (::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
        TraceF("shared ring: %zu bytes: %s", m_size, std::strerror(errno));
        Reset();
        return false;
    }
    return Map();
}

bool SharedRing::Attach(int fd, std::size_t maxBytes) {
    Reset();
    m_fd = fd;
    struct stat st {};
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > maxBytes ||
        static_cast<std::size_t>(st.st_size) % page != 0) {
        TraceF("shared ring: descriptor %d is not a ring", fd);
        Reset();
        return false;
    }
    m_size = static_cast<std::size_t>(st.st_size);
    return Map();
}

bool SharedRing::Map() {
    // Reserve twice the size, then lay the memory file over both halves.
    void* area = ::mmap(nullptr, 2 * m_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        TraceF("shared ring: mmap: %s", std::strerror(errno));
        Reset();
        return false;
    }
    auto* base = static_cast<std::uint8_t*>(area);
    for (int half = 0; half < 2; ++half) {
        void* at = ::mmap(base + half * m_size, m_size, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_FIXED, m_fd, 0);
        if (at == MAP_FAILED) {
            TraceF("shared ring: mmap: %s", std::strerror(errno));
            ::munmap(area, 2 * m_size);
            Reset();
            return false;
        }
    }
    m_base = base;
    return true;
}

void SharedRing::Reset() {
    if (m_base)
        ::munmap(m_base, 2 * m_size);
    if (m_fd >= 0)
        ::close(m_fd);
    m_base = nullptr;
    m_size = 0;
    m_fd = -1;
}

} // namespace ostrada::platform
