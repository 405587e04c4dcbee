// The few frame buffers of a grabber, lent out with each frame (FrameView::hold) and back once the
// last hold on them is gone, so the writer can convert a frame after the grab without a copy while
// the next frames go into the other buffers.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace zorva::recorder {

// Grabbers keep this many: one being grabbed into, the rest waiting in the writer. A writer more
// than three frames behind makes a turn wait for a buffer until half a period past its due time,
// then drop its frame: the screen's schedule never waits for it.
inline constexpr size_t kLentFrameBuffers = 4;

// Threading: freeBuffer and lend on the screen thread; a hold may be released on any thread, also
// after this object is gone (the counts live as long as any hold). The buffers themselves must
// outlive every hold that is still read through.
class LentBuffers
{
public:
    explicit LentBuffers(size_t count = kLentFrameBuffers);

    size_t count() const { return m_count; }
    // A buffer no hold refers to, the one after the last one handed out first; -1 when all are held.
    int freeBuffer();
    // A hold on buffer index; the buffer is free again once every hold on it is released.
    std::shared_ptr<const void> lend(int index);

private:
    size_t m_count;
    std::shared_ptr<std::atomic<int>[]> m_holds;
    size_t m_next = 0;
};

} // namespace zorva::recorder
