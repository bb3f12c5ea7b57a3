#pragma once
// What a picture reader may do once it reads outside bytes: decoders that a crafted file has
// taken over can answer, and nothing else. The kernel refuses the process new processes (threads
// of its own excepted), the running of any program, sockets, and signals to any process but
// itself. Each refused call fails with EPERM, so a decoder that tries one sees an error rather
// than ending the reader; the filter holds for the process's whole life and for all its threads.
#include <optional>
#include <string>

namespace ot {

// Installs the filter. Nothing when it holds; else why it could not be installed.
std::optional<std::string> confinePictureReader();

}  // namespace ot
