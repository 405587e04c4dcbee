/*
 * Tracks which buffers are in use by one atomic hold count each. Finding a free buffer does not
 * reserve it; lend does, and needs a valid index, not -1.
 */
#include "lent_buffers.h"

namespace zorva::recorder {

// At least one buffer, so the modulo in freeBuffer never divides by zero.
LentBuffers::LentBuffers(size_t count) : m_count(count ? count : 1), m_holds(new std::atomic<int>[m_count])
{
    for (size_t i = 0; i < m_count; ++i)
        m_holds[i].store(0);
}

int LentBuffers::freeBuffer()
{
    for (size_t k = 0; k < m_count; ++k) {
        const size_t i = (m_next + k) % m_count;
        // Acquire: what the last holder read of the buffer happened before it is written again.
        if (m_holds[i].load(std::memory_order_acquire) == 0) {
            m_next = (i + 1) % m_count;
            return int(i);
        }
    }
    return -1;
}

std::shared_ptr<const void> LentBuffers::lend(int index)
{
    std::atomic<int> *holds = &m_holds[size_t(index)];
    holds->fetch_add(1, std::memory_order_relaxed);
    // The deleter's copy of m_holds keeps the counts alive until the hold is released.
    return std::shared_ptr<const void>(holds, [counts = m_holds](const void *counter) {
        static_cast<std::atomic<int> *>(const_cast<void *>(counter))->fetch_sub(1, std::memory_order_release);
    });
}

} // namespace zorva::recorder
