// SPDX-License-Identifier: MIT
#include "run/messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "formats/values.h"

namespace smdcat {

void writeStandardError(std::string_view bytes) {
    // Nothing to do about a failure: there is nowhere else to say it.
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
    std::clearerr(stderr);
}

namespace {
thread_local MessageCapture* capture = nullptr;
}  // namespace

MessageCapture::MessageCapture() : outer_(capture) { capture = this; }
MessageCapture::~MessageCapture() { capture = outer_; }

void message(std::string_view text) {
    // File names and whatever else a message quotes could hold escape
    // sequences for the terminal: none reaches it.
    std::string line = "smdcat: ";
    values::appendVisible(line, text);
    line += '\n';
    if (capture != nullptr) {
        capture->text_ += line;
        return;
    }
    writeStandardError(line);
}

void occupyClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        // The lowest free descriptor is fd itself; anything else is not ours to keep.
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

}  // namespace smdcat
