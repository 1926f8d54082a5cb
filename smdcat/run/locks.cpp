// SPDX-License-Identifier: MIT
#include "run/locks.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "run/interrupt.h"
#include "run/messages.h"

namespace smdcat {

// Holds what the threads of a run wait on: the answer to whether an earlier file opened, a limited
// number of reader places, and a shared set of server connections. Each class guards its state
// with its own mutex and wakes waiters through a condition variable. Connections are checked,
// opened and reconnected outside the mutex, so a slow server does not hold up the other threads,
// and ConnectionHold ties one connection to a scope.
void OpenOrder::set(size_t i, bool opened) {
    const std::lock_guard lock(mutex_);
    // The first answer for a file stands; later calls change nothing.
    if (opened_[i] != kUnknown) return;
    opened_[i] = opened ? 1 : 0;
    if (opened) firstOpened_ = std::min(firstOpened_, i);
    while (decided_ < opened_.size() && opened_[decided_] != kUnknown) ++decided_;
    changed_.notify_all();
}

bool OpenOrder::anyBefore(size_t i) {
    std::unique_lock lock(mutex_);
    // One earlier file that opened settles the answer at once. For i = 3 with file 1 opened it is
    // true even while file 0 is unknown; false needs files 0 to 2 all decided.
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
    // Does nothing on a thread that holds no place, so a second call cannot raise free_ too far.
    if (!held()) return;
    held() = false;
    const std::lock_guard lock(mutex_);
    ++free_;
    changed_.notify_one();
}

bool& ReaderPlaces::held() {
    // One flag for each thread, shared by all ReaderPlaces objects that the thread uses.
    thread_local bool h = false;
    return h;
}

#ifdef SMDCAT_POSTGRES
ServerConnections::ServerConnections(PostgresSettings settings,
                                     std::unique_ptr<PostgresConnection> first, unsigned wanted)
    : settings_(std::move(settings)), wanted_(wanted) {
    if (first) {
        free_.push_back(std::move(first));
        open_ = 1;
    }
}

std::unique_ptr<PostgresConnection> ServerConnections::take(std::string* error) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (interruption() != 0) {
            *error = "interrupted";
            return nullptr;
        }
        if (!free_.empty()) {
            std::unique_ptr<PostgresConnection> c = std::move(free_.back());
            free_.pop_back();
            lock.unlock();
            std::string why;
            // A connection that fails the check is reconnected, but not once the run is being
            // stopped.
            const bool usable = c->stillReusable() || (interruption() == 0 && c->reconnect(&why));
            lock.lock();
            if (usable) return c;
            --open_;  // lost while it lay here, and none to be had in its place
            continue;
        }
        if (!full_) {
            // Counts the attempt while the mutex is released, so that other threads can tell that
            // a connection may still come.
            ++opening_;
            lock.unlock();
            std::string why;
            std::unique_ptr<PostgresConnection> c = PostgresConnection::open(settings_, &why);
            lock.lock();
            --opening_;
            if (c) ++open_;
            // A failed open counts as the server's limit only if another connection is open or
            // being opened; this thread then waits for one. Otherwise the failure goes to the
            // caller.
            if (!c && interruption() == 0 && (open_ > 0 || opening_ > 0)) {
                full_ = true;
                if (limit_.empty()) limit_ = why;
            }
            // Said once the opens under way have ended, with what they came to.
            if (full_ && opening_ == 0 && open_ > 0 && !said_) {
                said_ = true;
                message(
                    fmt::format("-j {} asks for more connections than the server takes "
                                "({}): going on with {} connection{}",
                                wanted_, limit_, open_, open_ == 1 ? "" : "s"));
            }
            if (c) return c;
            if (!full_) {
                *error = why;
                return nullptr;
            }
            continue;
        }
        if (open_ == 0 && opening_ == 0) {
            full_ = false;  // every one was lost: one more is tried
            continue;
        }
        // The wait is bounded because a signal does not notify returned_: the loop looks at
        // interruption() again after at most about 100 ms.
        returned_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void ServerConnections::giveBack(std::unique_ptr<PostgresConnection> c) {
    std::string why;
    // Done before the mutex is taken, as reconnecting may take long.
    const bool usable = c->reusable() || (interruption() == 0 && c->reconnect(&why));
    const std::lock_guard lock(mutex_);
    if (usable) {
        free_.push_back(std::move(c));
    } else {
        --open_;
    }
    // Notified for a lost connection too, so that a waiter can see that open_ fell and try a new
    // one.
    returned_.notify_one();
}
#endif

ConnectionHold::ConnectionHold(ServerConnections* pool) : pool_(pool) {
#ifdef SMDCAT_POSTGRES
    // Without a pool both the connection and the error stay unset; a failed take leaves its reason
    // in error_.
    if (pool_ != nullptr) connection_ = pool_->take(&error_);
#endif
}

ConnectionHold::~ConnectionHold() {
#ifdef SMDCAT_POSTGRES
    if (connection_) pool_->giveBack(std::move(connection_));
#endif
}

}  // namespace smdcat
