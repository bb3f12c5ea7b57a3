#pragma once
// The decode check of staging: whether a photo the tool is to read is a picture at all. It runs
// in a child process of its own (the program orvale-tamrik-picture-check), so a decoder that
// crashes or aborts on a file that passed every check before it ends that child, and the photo is
// left out, instead of ending the application.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/cancellation.h"

namespace ot {

// Why the photo cannot be used, in the words of a "Left out NAME: ..." line; nothing when it
// decodes. Runs the decoders in the calling process.
std::optional<std::string> undecodableReason(const std::filesystem::path& photo);

// The reason given for a photo whose check ended the process that ran it.
inline constexpr const char* kDamagedPictureReason = "it is damaged or not a picture";

// The check program beside the running executable.
std::filesystem::path pictureCheckProgram();

// Checks `photos` in child processes of `program`, one after the other, handing each result to
// `onChecked` (index into `photos`, reason) as it arrives, on a thread of its own. A child that
// ends early has its photo left out as damaged and the next child goes on after it. When the
// program cannot be started the photos are checked in this process. Returns early, with photos
// unreported, when cancelled.
void checkPicturesInChildProcesses(const std::filesystem::path& program, const std::vector<std::filesystem::path>& photos,
                                   const std::function<void(std::size_t, std::optional<std::string>)>& onChecked,
                                   const CancellationToken& cancellation);

}  // namespace ot
