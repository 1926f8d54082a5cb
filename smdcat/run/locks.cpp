// SPDX-License-Identifier: MIT
#include "run/locks.h"

#include <algorithm>
#include <utility>

namespace smdcat {

void OpenOrder::set(size_t i, bool opened) {
    const std::lock_guard lock(mutex_);
    if (opened_[i] != kUnknown) return;
    opened_[i] = opened ? 1 : 0;
    if (opened) firstOpened_ = std::min(firstOpened_, i);
    while (decided_ < opened_.size() && opened_[decided_] != kUnknown) ++decided_;
    changed_.notify_all();
}

bool OpenOrder::anyBefore(size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return firstOpened_ < i || decided_ >= i; });
    return firstOpened_ < i;
}

void ReaderPlaces::take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return free_ > 0; });
    --free_;
    held() = true;
}

void ReaderPlaces::giveBack() {
    if (!held()) return;
    held() = false;
    const std::lock_guard lock(mutex_);
    ++free_;
    changed_.notify_one();
}

bool& ReaderPlaces::held() {
    thread_local bool h = false;
    return h;
}

#ifdef SMDCAT_POSTGRES
ServerConnections::ServerConnections(std::string conninfo,
                                     std::unique_ptr<PostgresConnection> first)
    : conninfo_(std::move(conninfo)) {
    free_.push_back(std::move(first));
}

std::unique_ptr<PostgresConnection> ServerConnections::take(std::string* error) {
    {
        const std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            std::unique_ptr<PostgresConnection> c = std::move(free_.back());
            free_.pop_back();
            return c;
        }
    }
    return PostgresConnection::open(conninfo_, error);
}

void ServerConnections::giveBack(std::unique_ptr<PostgresConnection> c) {
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(c));
}
#endif

ConnectionHold::ConnectionHold(ServerConnections* pool) : pool_(pool) {
#ifdef SMDCAT_POSTGRES
    if (pool_ != nullptr) connection_ = pool_->take(&error_);
#endif
}

ConnectionHold::~ConnectionHold() {
#ifdef SMDCAT_POSTGRES
    if (connection_) pool_->giveBack(std::move(connection_));
#endif
}

}  // namespace smdcat
