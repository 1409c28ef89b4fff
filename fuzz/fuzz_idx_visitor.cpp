// Outside bytes read as an IDX source while a WAD2 is being written, so the
// miptextures it indexes are fetched from the files it names.  The input is
// the IDX, optionally followed by the separator line and the bytes of
// "data.wad", a file its table may name (seeds name it so).  A WAD2 that the
// writer completes must read back with one valid lump for each miptexture
// the index handed it.
#include <memory>
#include <string_view>

#include "fuzz_common.hpp"
#include "index/wad2_writer.hpp"
#include "utility/messages.hpp"

namespace {

constexpr std::string_view separator = "\n--data.wad--\n";

class counting_writer : public wad2_writer {
 public:
  explicit counting_writer(const char* name, long long& count) : wad2_writer(name), count_(count) {}
  void operator()(miptex m) override {
    if (!m.is_valid()) std::abort();
    ++count_;
    wad2_writer::operator()(std::move(m));
  }

 private:
  long long& count_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::scratch here;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t split = all.find(separator);
  const std::size_t idx_size = split == std::string_view::npos ? size : split;
  fuzz::write_file("in.idx", data, idx_size);
  if (split != std::string_view::npos)
    fuzz::write_file("data.wad", data + split + separator.size(), size - split - separator.size());
  else
    ::unlink("data.wad");
  ::unlink("out.wad");

  long long handed = 0;
  int written = 0;
  {
    miptex_index index;
    auto made = std::make_unique<counting_writer>("out.wad", handed);
    counting_writer* writer = made.get();
    index.set_visitor(std::move(made));
    try {
      index.read_file("in.idx", fuzz::log());
    } catch (const failure&) {
    }
    written = writer->finish();
    if (written == 0 && static_cast<long long>(writer->lumps()) != handed) std::abort();
  }
  if (written != 0) std::abort();  // nothing here can make a write fail

  miptex_index check;
  try {
    check.read_file("out.wad", fuzz::log());
  } catch (const failure&) {
    std::abort();
  }
  if (static_cast<long long>(check.entries().size()) != handed) std::abort();
  return 0;
}
