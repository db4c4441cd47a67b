#pragma once

#include <cstddef>

namespace telvar {

// A fixed-size buffer for a secret read byte by byte (a PIN or password from standard input):
// its own pages, locked in memory (never written to swap) and left out of core dumps where the
// system allows, wiped and released when the object ends. Nothing is ever copied or reallocated.
class LockedSecret {
public:
    explicit LockedSecret(std::size_t capacity);
    ~LockedSecret();
    LockedSecret(const LockedSecret&) = delete;
    LockedSecret& operator=(const LockedSecret&) = delete;

    // False when the pages could not be had (the buffer then holds nothing).
    bool valid() const { return m_data != nullptr; }
    // True when the pages are locked in memory (mlock may be refused past RLIMIT_MEMLOCK).
    bool locked() const { return m_locked; }
    std::size_t capacity() const { return m_capacity; }
    std::size_t size() const { return m_size; }
    const char* data() const { return m_data; }
    // Appends one byte; false when the buffer is full.
    bool push_back(char c);
    void pop_back();
    char back() const { return m_data[m_size - 1]; }
    bool empty() const { return m_size == 0; }
    // Wipes the contents.
    void clear();

private:
    char* m_data = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_mapped = 0;
    std::size_t m_size = 0;
    bool m_locked = false;
};

} // namespace telvar
