// smdcat's messages on standard error: one line each, "smdcat: " and the
// text with its control characters shown as escapes (values::visible). A message that cannot be
// written (standard error closed or full) is dropped; it never changes what smdcat does or its exit
// status.
#pragma once

#include <string_view>

namespace smdcat {

void message(std::string_view text);
// Bytes to standard error as they are, dropped as above when they cannot go.
void writeStandardError(std::string_view bytes);

// Makes sure that descriptors 0, 1 and 2 are open, so that no file that
// smdcat opens becomes standard output or error by chance and receives its
// messages. One that was closed is opened on /dev/null the wrong way round
// (standard input for writing, the others for reading), so that using it
// still fails as it would have.
void occupyClosedStandardDescriptors();

}  // namespace smdcat
