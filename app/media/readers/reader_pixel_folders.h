#pragma once
// What is left of the folders that picture readers of earlier versions handed pixels over in (on
// a memory file system, or on disk): a run that was killed left them, with files that would hold
// memory until the next boot. They are removed as the first pool starts; readers now hand pixels
// over through memory made for each request (pixel_region.h), and write in no folder.
namespace ot {

void removeStaleReaderPixelFolders();

}  // namespace ot
