/*
 * Backs LockedSecret with a private anonymous mapping of whole pages, locked where the system
 * allows; bytes are added and removed one at a time, and the whole mapping is wiped with
 * OPENSSL_cleanse on clear and on destruction.
 */
#include "foundation/LockedSecret.h"

#include <openssl/crypto.h>

#include <sys/mman.h>
#include <unistd.h>

namespace telvar {

LockedSecret::LockedSecret(std::size_t capacity) : m_capacity(capacity)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    // Rounds up to whole pages, always past capacity: with 4096-byte pages, capacity 100 maps 4096
    // and capacity 4096 maps 8192.
    m_mapped = ((capacity + pageSize) / pageSize) * pageSize;
    void* pages = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        // With capacity 0, push_back refuses every byte.
        m_capacity = 0;
        m_mapped = 0;
        return;
    }
    m_data = static_cast<char*>(pages);
    m_locked = ::mlock(m_data, m_mapped) == 0;
    ::madvise(m_data, m_mapped, MADV_DONTDUMP); // a refusal leaves the core-dump switch as the guard
}

LockedSecret::~LockedSecret()
{
    if (!m_data)
        return;
    // Wiped while still locked, before the pages go back to the system.
    OPENSSL_cleanse(m_data, m_mapped);
    if (m_locked)
        ::munlock(m_data, m_mapped);
    ::munmap(m_data, m_mapped);
}

bool LockedSecret::push_back(char c)
{
    if (!m_data || m_size >= m_capacity)
        return false;
    m_data[m_size++] = c;
    return true;
}

void LockedSecret::pop_back()
{
    // The dropped byte is overwritten at once, so an erased character does not linger past size().
    if (m_size > 0)
        m_data[--m_size] = '\0';
}

void LockedSecret::clear()
{
    if (m_data)
        OPENSSL_cleanse(m_data, m_mapped);
    m_size = 0;
}

} // namespace telvar
