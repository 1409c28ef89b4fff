#include "gallery/png_image.hpp"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <new>

namespace {

// libpng reports failures by longjmp, so nothing between the setjmp in
// encode_png and the calls into libpng may own anything: the callbacks keep
// what they learn in this plain record.
struct png_sink {
  std::vector<unsigned char>* bytes;
  char message[128];
};

void keep_message(png_sink* sink, const char* text) {
  std::strncpy(sink->message, text != nullptr ? text : "unknown failure", sizeof sink->message - 1);
  sink->message[sizeof sink->message - 1] = '\0';
}

void on_error(png_structp png, png_const_charp text) {
  keep_message(static_cast<png_sink*>(png_get_error_ptr(png)), text);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<png_sink*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    sink->bytes->insert(sink->bytes->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (failed) png_error(png, "Out of memory");
}

void on_flush(png_structp) {}

}  // namespace

bool encode_png(const indexed_picture& picture, std::vector<unsigned char>& png, std::string& error) {
  png.clear();
  png.reserve(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) + 1024);
  png_sink sink{&png, {}};
  png_color palette[256];
  png_byte alpha[256];
  for (int i = 0; i < 256; ++i) {
    palette[i].red = picture.palette[3 * i];
    palette[i].green = picture.palette[3 * i + 1];
    palette[i].blue = picture.palette[3 * i + 2];
    alpha[i] = 255;
  }
  alpha[255] = 0;

  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (writer == nullptr) {
    error = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(writer);
  if (info == nullptr) {
    png_destroy_write_struct(&writer, nullptr);
    error = "libpng could not start";
    return false;
  }
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    error = sink.message;
    return false;
  }
  png_set_write_fn(writer, &sink, on_write, on_flush);
  // Texture pixels are noisy: run-length matching packs them within a few
  // per cent of the default strategy in a fraction of its time, and the
  // row filters gain nothing on palette indices.
  png_set_compression_strategy(writer, Z_RLE);
  png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_PLTE(writer, info, palette, 256);
  if (picture.last_transparent) png_set_tRNS(writer, info, alpha, 256, nullptr);
  png_write_info(writer, info);
  for (int y = 0; y < picture.height; ++y) {
    // libpng takes rows as non-const but only reads them.
    auto* row = const_cast<png_bytep>(picture.indices + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width));
    png_write_row(writer, row);
  }
  png_write_end(writer, info);
  png_destroy_write_struct(&writer, &info);
  return true;
}
