// SPDX-License-Identifier: MIT
// smdcat's messages on standard error: one line each, "smdcat: " and the
// text with its control characters shown as escapes (values::visible). A message that cannot be
// written (standard error closed or full) is dropped; it never changes what smdcat does or its exit
// status.
#pragma once

#include <string>
#include <string_view>

namespace smdcat {

void message(std::string_view text);

// While one lives, the messages of its thread are kept in it instead of
// going out, so that work done in parallel can say its messages later, in
// the order of the files. Nested ones: the innermost keeps them.
class MessageCapture {
  public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;
    // The lines kept so far, each with its newline, ready for writeStandardError.
    const std::string& text() const { return text_; }

  private:
    friend void message(std::string_view text);
    std::string text_;
    MessageCapture* outer_;
};
// Bytes to standard error as they are, dropped as above when they cannot go.
void writeStandardError(std::string_view bytes);

// Makes sure that descriptors 0, 1 and 2 are open, so that no file that
// smdcat opens becomes standard output or error by chance and receives its
// messages. One that was closed is opened on /dev/null the wrong way round
// (standard input for writing, the others for reading), so that using it
// still fails as it would have.
void occupyClosedStandardDescriptors();

}  // namespace smdcat
