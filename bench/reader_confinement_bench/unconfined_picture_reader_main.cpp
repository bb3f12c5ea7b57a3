// The picture reader without its confinement, for the benchmark that measures what confinement
// costs: the same service and decoders as the application's reader.
#include "app/media/readers/picture_reader_service.h"

int main(int argc, char** argv) {
  return ot::runPictureReader(argc, argv, ot::standardPictureDecoders(), /*runsConfined=*/false);
}
