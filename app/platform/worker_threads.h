#pragma once
// The last call of the application's and the GUI test programs' main(): ends the work still
// running beside the main thread while every static object of the process still exists. It
// finishes our registered worker pools (app/common/worker_pools.h) and waits for Qt's global
// thread pool; a worker left running would otherwise meet the static destructors of the
// libraries it calls (OpenImageIO's plugin table, dcmtk's logger, the thumbnail cache).

namespace ot {

void finishWorkerThreads();

}  // namespace ot
