/*
 * Compares the size a HEIF container states with the size of the picture libheif really decodes,
 * and words any mismatch as a message. A cheap look at the first bytes lets other formats through
 * before libheif opens the file.
 */
#include "app/media/heif_size_check.h"

#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <libheif/heif.h>

namespace ot {

namespace {

bool startsAsHeif(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[12] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // A file shorter than 12 bytes, or one that cannot be opened, counts as no HEIF and so yields no
  // problem here.
  if (in.gcount() != static_cast<std::streamsize>(sizeof head)) return false;
  // Only a definite no is turned away; an unsupported or doubtful brand goes on and is reported if
  // libheif fails on it.
  return heif_check_filetype(head, sizeof head) != heif_filetype_no;
}

}  // namespace

std::optional<std::string> heifSizeProblem(const std::filesystem::path& file) {
  if (!startsAsHeif(file)) return std::nullopt;
  constexpr const char* kUndecodable = "it is damaged or not a picture";
  // The owners are declared in the order context, handle, options, image, so they are released in
  // reverse and the context goes last.
  const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
  if (!context || heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok)
    return kUndecodable;
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return kUndecodable;
  const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                       heif_image_handle_release);
  const std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(
      heif_decoding_options_alloc(), heif_decoding_options_free);
  // As stored: the box describes the picture before it is turned.
  options->ignore_transformations = 1;
  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get()).code !=
      heif_error_Ok)
    return kUndecodable;
  const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
  // Interleaved RGB keeps all colours in one plane, so this channel's size is the whole picture's.
  const int codedWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int codedHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
  const int claimedWidth = heif_image_handle_get_ispe_width(handle.get());
  const int claimedHeight = heif_image_handle_get_ispe_height(handle.get());
  if (codedWidth == claimedWidth && codedHeight == claimedHeight) return std::nullopt;
  return fmt::format("it is damaged: its header claims {} x {} pixels, but its picture holds {} x {}", claimedWidth,
                     claimedHeight, codedWidth, codedHeight);
}

}  // namespace ot
