// orvale-tamrik-picture-reader: the process in which the application decodes outside pictures.
// It answers requests on stdin until stdin closes (see picture_reader_protocol.h), so a decoder
// that crashes, stalls or runs out of memory on a damaged file ends this process, never the
// application.
#include "app/media/readers/picture_reader_service.h"

int main(int argc, char** argv) { return ot::runPictureReader(argc, argv, ot::standardPictureDecoders()); }
