#pragma once
// What work killed with an earlier run of the application left in a person's folders, settled
// when the application starts again, by the notes that work kept (app/common/unfinished_work.h):
// an earlier export that a killed export had set aside to replace it is put back where the new
// one never got in, and a killed dataset import's own folders, those its note names, are removed,
// or its last steps done where its reconstruction was already in (app/processing/stopped_import.h).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ot {

class LeftUnfinishedWork;
struct UnfinishedWork;

// Where the words of each settled note are kept until the person has read them, so that a run
// quit or killed while it settled tells them at the next start.
std::filesystem::path startNoticesFolder(const std::filesystem::path& notesFolder);

// Settles what one note left by a killed run names and keeps the words that tell the person in
// `noticesFolder` (the first words kept for that note stay: a start killed on its way says at the
// next what it did), then removes the note; a folder that cannot be settled now keeps its note for
// a start that can, and its words are not kept. The words, empty when there is nothing to say.
// Never throws.
std::string settleLeftUnfinishedWork(const LeftUnfinishedWork& left, const std::filesystem::path& noticesFolder);

// Whether the words of settling `note` are kept in `noticesFolder` for the person to read; not
// where its folder was not found (its note stays) or they could not be written (a full disk).
bool isStartNoticeKept(const std::filesystem::path& noticesFolder, const std::filesystem::path& note);

// The project whose folders settling `work` changes (an import's project), which is not to be
// opened meanwhile; none for an export's.
std::optional<std::filesystem::path> projectSettledBy(const UnfinishedWork& work);

// Settles every note in `notesFolder` that no running process holds, as above, with the notices
// kept in startNoticesFolder(notesFolder); a note is held meanwhile, so a second start leaves it
// to this one. The words of what this call settled, a paragraph for each piece of work; empty
// when nothing was left. Never throws.
std::string settleUnfinishedWork(const std::filesystem::path& notesFolder);

// The kept words not yet read, oldest first, a paragraph each.
struct StartNotices {
  std::vector<std::filesystem::path> files;
  std::string text;
};
StartNotices keptStartNotices(const std::filesystem::path& notesFolder);
// Once the person has read them. Never throws.
void forgetStartNotices(const std::vector<std::filesystem::path>& files);

}  // namespace ot
