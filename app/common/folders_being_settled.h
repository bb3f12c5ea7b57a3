#pragma once
// The folders in which this process is settling what work killed with an earlier run left there
// (app/entry's start settle). A settle takes out what a killed export moved into a folder by the
// names and identities its note gives, and an item an export makes meanwhile may hold such a name
// and get a freed identity again: an export into a folder being settled waits until its settle
// has ended. Each folder is marked once for each settle of it.
#include <filesystem>

namespace ot {

// A folder is the same folder by any spelling of its path ("Scans/" is "Scans"), and through a
// link once its settle has identified it: the settle's own thread does that, since the folder may
// be on a drive that does not answer.
void markFolderBeingSettled(const std::filesystem::path& folder);
void identifyFolderBeingSettled(const std::filesystem::path& folder);
void unmarkFolderBeingSettled(const std::filesystem::path& folder);
bool isFolderBeingSettled(const std::filesystem::path& folder);
// Returns once no settle of `folder` is on its way. Never call it on the GUI thread: a settle
// may wait on an unreachable drive.
void waitUntilFolderIsSettled(const std::filesystem::path& folder);

}  // namespace ot
