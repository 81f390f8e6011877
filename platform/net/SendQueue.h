// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// The send queue of a stream socket: text is taken from the caller at once and
// handed to the system as fast as it accepts it. The queue has no limit of its
// own; its sent part is dropped once it is large, so that a queue that carried
// much does not keep it.
class SendQueue {
public:
    // How a drain ended.
    struct Drained {
        enum class End {
            Empty,  // everything was taken
            Full,   // the system takes nothing more now; try when it is writable
            Failed, // the send failed with `error` (0: the system took nothing)
        } end = End::Empty;
        std::size_t sent = 0; // bytes taken by this drain
        int error = 0;        // errno, for Failed
    };

    void Append(const std::string& text) { queue_ += text; }
    // Bytes that the system has not taken yet.
    std::size_t Pending() const { return queue_.size() - head_; }
    void Clear();
    // Hands what is pending to the system through the socket `fd`.
    Drained DrainTo(int fd);

private:
    std::string queue_;
    std::size_t head_ = 0; // where the unsent part begins
};
