#pragma once
// What work killed with an earlier run of the application left in a person's folders, settled
// when the application starts again, by the notes that work kept (app/common/unfinished_work.h):
// an earlier export that a killed export had set aside to replace it is put back where the new
// one never got in, and a killed dataset import's own folders, those its note names, are removed,
// or its last steps done where its reconstruction was already in (app/processing/stopped_import.h).
#include <filesystem>
#include <string>

namespace ot {

// Settles every note in `notesFolder` that no running process holds, and removes it; a note is
// held meanwhile, so a second start leaves it to this one. The words that tell the person what
// was done, a paragraph for each piece of work; empty when nothing was left. Never throws.
std::string settleUnfinishedWork(const std::filesystem::path& notesFolder);

}  // namespace ot
