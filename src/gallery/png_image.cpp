/*
 * Encodes palette pictures to PNG in memory through libpng, with a worker's buffers reused from
 * one picture to the next. encode_png gives libpng three sets of callbacks: for errors, for output
 * and for memory. Output is appended to the worker's byte vector, blocks come from and return to
 * its block_cache, and an error leaves its text in png_sink before jumping back into encode_png.
 * The cache must outlive the libpng writer, whose destruction gives its blocks back.
 */
#include "gallery/png_image.hpp"

#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  // Copies at most 127 characters; strncpy adds no terminator to a longer text, so the next line
  // sets one.
  std::strncpy(sink->message, text != nullptr ? text : "unknown failure", sizeof sink->message - 1);
  sink->message[sizeof sink->message - 1] = '\0';
}

// libpng requires that an error handler does not return, so this leaves by the jump to the setjmp
// in encode_png, after saving the text.
void on_error(png_structp png, png_const_charp text) {
  keep_message(static_cast<png_sink*>(png_get_error_ptr(png)), text);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<png_sink*>(png_get_io_ptr(png));
  // The failure is only noted inside the handler and raised after it: an exception must not pass
  // through libpng's C frames, and a jump out of the catch block would skip the end of the
  // exception's handling.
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

class png_worker::block_cache {
 public:
  block_cache() = default;
  block_cache(const block_cache&) = delete;
  block_cache& operator=(const block_cache&) = delete;
  ~block_cache() {
    for (std::size_t i = 0; i < count_; ++i) std::free(free_[i]);
  }
  // Reuses a kept block only when its size matches exactly, which suits pictures that ask for the
  // same sizes each time. Otherwise it allocates a new one, and returns null when that fails.
  void* take(std::size_t size) {
    unsigned char* base = nullptr;
    for (std::size_t i = 0; i < count_ && base == nullptr; ++i)
      if (size_of(free_[i]) == size) {
        base = free_[i];
        // The last kept block fills the gap, so the kept ones stay in the first count_ slots;
        // their order does not matter.
        free_[i] = free_[--count_];
      }
    if (base == nullptr) {
      // Keeps header + size from wrapping round to a small allocation.
      if (size > SIZE_MAX - header) return nullptr;
      base = static_cast<unsigned char*>(std::malloc(header + size));
      if (base == nullptr) return nullptr;
      std::memcpy(base, &size, sizeof size);
    }
    return base + header;
  }
  void give(void* data) {
    if (data == nullptr) return;
    // When all 16 slots are taken, the block in the last one is freed to make room, so the cache
    // never holds more than 16.
    if (count_ == capacity) std::free(free_[--count_]);
    free_[count_++] = static_cast<unsigned char*>(data) - header;
  }

 private:
  // Each block starts with its size, at a distance that keeps what follows
  // aligned for any type.
  static constexpr std::size_t header = alignof(std::max_align_t);
  static std::size_t size_of(const unsigned char* base) {
    std::size_t size;
    std::memcpy(&size, base, sizeof size);
    return size;
  }
  static constexpr std::size_t capacity = 16;
  unsigned char* free_[capacity]{};
  std::size_t count_ = 0;
};

png_worker::png_worker() : blocks(std::make_unique<block_cache>()) {}
png_worker::~png_worker() = default;

namespace {

png_worker::block_cache& blocks_of(png_structp png) {
  return *static_cast<png_worker::block_cache*>(png_get_mem_ptr(png));
}
png_voidp take_block(png_structp png, png_alloc_size_t size) { return blocks_of(png).take(size); }
void give_block(png_structp png, png_voidp data) { blocks_of(png).give(data); }

}  // namespace

bool encode_png(const indexed_picture& picture, png_worker& worker, std::string& error) {
  std::vector<unsigned char>& png = worker.png;
  png.clear();
  // Room for one byte a pixel and some 1024 more, to avoid growing the vector while encoding; a
  // larger result still fits, as on_write inserts. A 64 by 64 picture reserves 5120 bytes.
  png.reserve(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) + 1024);
  png_sink sink{&png, {}};
  png_color palette[256];
  png_byte alpha[256];
  for (int i = 0; i < 256; ++i) {
    // Index 2, for example, takes its red, green and blue from bytes 6, 7 and 8.
    palette[i].red = picture.palette[3 * i];
    palette[i].green = picture.palette[3 * i + 1];
    palette[i].blue = picture.palette[3 * i + 2];
    alpha[i] = 255;
  }
  // Only index 255 is see-through, and this table is written only when last_transparent is set.
  alpha[255] = 0;

  png_structp writer = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning,
                                                worker.blocks.get(), take_block, give_block);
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
  // An error in any libpng call below lands here with a nonzero value. writer and info are set
  // before this point and keep their values until the jump, so both can be destroyed; worker.png
  // may then hold part of a picture.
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
  // Writes the rest of the compressed data and the closing chunk, so the bytes are a whole PNG
  // only after this.
  png_write_end(writer, info);
  png_destroy_write_struct(&writer, &info);
  return true;
}
