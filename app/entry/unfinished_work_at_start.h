#pragma once
// What work killed with an earlier run of the application left in a person's folders, settled
// when the application starts again, by the notes that work kept (app/common/unfinished_work.h):
// an earlier export that a killed export had set aside to replace it is put back where the new
// one never got in, and the hidden folder a killed dataset import was preparing in its project,
// with the import's temporary folders, is removed.
#include <filesystem>
#include <string>

namespace ot {

// Settles every note in `notesFolder` that no running process holds, and removes it. The import
// folders in `temporaryFolder` go only while no import runs anywhere. The words that tell the
// person what was done, a paragraph for each piece of work; empty when nothing was left. Never
// throws.
std::string settleUnfinishedWork(const std::filesystem::path& notesFolder, const std::filesystem::path& temporaryFolder);

}  // namespace ot
