// SPDX-License-Identifier: MIT
#include "app/LogQueue.h"

#include <utility>

LogQueue::LogQueue(std::size_t mostBytes, DroppedLine droppedLine)
    : mostBytes_(mostBytes), droppedLine_(std::move(droppedLine)) {}

bool LogQueue::Push(std::string line) {
    // The count is kept beyond the bound: it is one line for any number.
    if (bytes_ + line.size() > mostBytes_) {
        ++dropping_;
        ++dropped_;
        return false;
    }
    NoteDropped();
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    return true;
}

std::deque<std::string> LogQueue::Take() {
    NoteDropped();
    bytes_ = 0;
    return std::exchange(lines_, {});
}

void LogQueue::NoteDropped() {
    if (dropping_ == 0)
        return;
    std::string line = droppedLine_(std::exchange(dropping_, 0));
    bytes_ += line.size();
    lines_.push_back(std::move(line));
}
