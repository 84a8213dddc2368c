#pragma once
// Bytes that end exactly where a page no one may read begins: a reader that
// goes one byte past its input faults in every build, not only under
// AddressSanitizer.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

namespace QovTest {

class GuardedBytes {
public:
    explicit GuardedBytes(std::span<const uint8_t> bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t room = (bytes.size() + page - 1) / page * page;
        m_size = room + page;
        void* p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("GuardedBytes: mmap failed");
        m_base = static_cast<uint8_t*>(p);
        if (mprotect(m_base + room, page, PROT_NONE) != 0) {
            munmap(m_base, m_size);
            throw std::runtime_error("GuardedBytes: mprotect failed");
        }
        m_data = m_base + room - bytes.size();
        m_n = bytes.size();
        if (m_n)
            std::memcpy(m_data, bytes.data(), m_n);
    }
    ~GuardedBytes() { munmap(m_base, m_size); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const uint8_t* data() const noexcept { return m_data; }
    size_t size() const noexcept { return m_n; }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_size = 0, m_n = 0;
};

}  // namespace QovTest
