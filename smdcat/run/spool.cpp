// SPDX-License-Identifier: MIT
#include "run/spool.h"

#include <atomic>
#include <cerrno>

namespace smdcat {

namespace {
// The bytes that all spools hold in memory.
std::atomic<size_t> heldInMemory{0};

// Takes room for n more bytes out of what all spools may hold; false when
// there is none.
bool reserveMemory(size_t n) {
    // A failed exchange loads the current total into held, so the limit is tested anew in each
    // round. With a limit of 100 and 90 held, a request for 20 is refused and one for 10 succeeds.
    // Relaxed order is enough, as the counter guards no other data.
    size_t held = heldInMemory.load(std::memory_order_relaxed);
    do {
        if (held + n > Spool::kTotalMemoryLimit) return false;
    } while (!heldInMemory.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
    return true;
}
}  // namespace

Spool::~Spool() {
    // Closed first, while the members that its write callback uses still exist.
    if (file_ != nullptr) std::fclose(file_);
    forgetMemory();
    if (spill_ != nullptr) std::fclose(spill_);
}

std::FILE* Spool::file() {
    if (file_ != nullptr) return file_;
    cookie_io_functions_t io{};
    io.write = &Spool::write;
    file_ = fopencookie(this, "w", io);
    // Without a buffer, bytes given to the stream reach put() at once, so release() and drain()
    // find nothing still waiting in stdio.
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
    return file_;
}

ssize_t Spool::write(void* cookie, const char* data, size_t size) {
    auto* self = static_cast<Spool*>(cookie);
    // Keeps a write from running between the held bytes that release() or drain() is passing on.
    const std::lock_guard lock(self->mutex_);
    return self->put(std::string_view(data, size)) ? static_cast<ssize_t>(size) : -1;
}

bool Spool::put(std::string_view bytes) {
    // The first failure is final: later bytes are refused, so the output never continues after a
    // gap.
    if (error_ != 0) return false;
    if (through_) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), out_) == bytes.size()) return true;
    } else if (spill_ == nullptr && memory_.size() + bytes.size() <= memoryLimit_ &&
               reserveMemory(bytes.size())) {
        memory_.append(bytes);
        return true;
    } else {
        // The bytes in memory go into the temporary file first, which keeps the order. While that
        // file exists nothing more is put in memory.
        if (spill_ == nullptr) {
            spill_ = std::tmpfile();
            if (spill_ != nullptr &&
                std::fwrite(memory_.data(), 1, memory_.size(), spill_) != memory_.size()) {
                error_ = errno != 0 ? errno : EIO;
                return false;
            }
            forgetMemory();
        }
        if (spill_ != nullptr &&
            std::fwrite(bytes.data(), 1, bytes.size(), spill_) == bytes.size()) {
            return true;
        }
    }
    error_ = errno != 0 ? errno : EIO;
    return false;
}

bool Spool::drainLocked(const std::function<bool(std::string_view)>& take) {
    if (spill_ != nullptr) {
        bool ok = std::fflush(spill_) == 0 && std::fseek(spill_, 0, SEEK_SET) == 0;
        std::string piece(1 << 16, '\0');
        // 150000 bytes come as pieces of 65536, 65536 and 18928. A short read means the end or an
        // error, which ferror tells apart. After an exact multiple the last read gives 0 bytes,
        // and take is not called for it.
        while (ok) {
            const size_t n = std::fread(piece.data(), 1, piece.size(), spill_);
            if (n > 0 && !take(std::string_view(piece.data(), n))) ok = false;
            if (n < piece.size()) {
                if (std::ferror(spill_)) ok = false;
                break;
            }
        }
        // An error already noted, as by the callback of release(), is not overwritten.
        if (!ok && error_ == 0) error_ = errno != 0 ? errno : EIO;
        std::fclose(spill_);
        spill_ = nullptr;
        return ok;
    }
    const bool ok = memory_.empty() || take(memory_);
    forgetMemory();
    return ok;
}

void Spool::forgetMemory() {
    // Must come before the clear, which sets the size to 0. Each append reserved exactly its own
    // bytes, so the size is what this spool holds of the total.
    heldInMemory.fetch_sub(memory_.size(), std::memory_order_relaxed);
    memory_.clear();
    memory_.shrink_to_fit();
}

bool Spool::release() {
    const std::lock_guard lock(mutex_);
    if (through_) return error_ == 0;
    const bool ok = drainLocked([this](std::string_view bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), out_) == bytes.size()) return true;
        error_ = errno != 0 ? errno : EIO;
        return false;
    });
    // Set under the same lock as the draining, so that a later write goes straight to out_ and
    // cannot overtake the held bytes.
    through_ = true;
    return ok && error_ == 0;
}

bool Spool::drain(const std::function<bool(std::string_view)>& take) {
    const std::lock_guard lock(mutex_);
    return drainLocked(take);
}

bool Spool::failed() const {
    const std::lock_guard lock(mutex_);
    return error_ != 0;
}

int Spool::error() const {
    const std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace smdcat
