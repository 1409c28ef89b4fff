// input_file keeps what it has buffered across seeks and reads large blocks
// straight into the caller's memory: every mix of seeks and reads must give
// the bytes, positions and states a plain string stream gives.
#include <algorithm>
#include <random>
#include <sstream>

#include "support.hpp"
#include "utility/file_streams.hpp"

namespace {

build::bytes pattern(std::size_t n) {
  build::bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7919u) >> 3 ^ i);
  return b;
}

TEST(InputFile, AnyMixOfSeeksAndReadsMatchesAStringStream) {
  support::scratch_folder here;
  const build::bytes data = pattern(300000);
  support::write_file("data.bin", data);
  const std::string text(data.begin(), data.end());
  for (const std::size_t buffer : {std::size_t{16}, std::size_t{4096}, std::size_t{64 * 1024}}) {
    SCOPED_TRACE("buffer of " + std::to_string(buffer) + " bytes");
    input_file file(buffer);
    ASSERT_TRUE(file.open("data.bin"));
    std::istringstream model(text);
    std::mt19937 random(12345);
    auto pick = [&](long long lo, long long hi) {
      return std::uniform_int_distribution<long long>(lo, hi)(random);
    };
    long long here_at = 0;
    for (int step = 0; step < 4000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      switch (pick(0, 5)) {
        case 0: {  // anywhere, the end included
          here_at = pick(0, static_cast<long long>(data.size()));
          file.seekg(here_at);
          model.seekg(here_at);
          break;
        }
        case 1: {  // a little way forward or back, as the readers skip
          here_at = std::clamp<long long>(here_at + pick(-6000, 6000), 0, static_cast<long long>(data.size()));
          file.seekg(here_at);
          model.seekg(here_at);
          break;
        }
        case 2: {  // finding the length must not move or spoil anything
          ASSERT_EQ(stream_length(file), static_cast<long long>(data.size()));
          break;
        }
        case 3: {
          ASSERT_EQ(static_cast<long long>(file.tellg()), static_cast<long long>(model.tellg()));
          break;
        }
        case 4: {
          ASSERT_EQ(file.get(), model.get());
          break;
        }
        default: {  // small and large reads
          const auto n = static_cast<std::streamsize>(pick(0, 1) ? pick(1, 64) : pick(1, 20000));
          std::string a(static_cast<std::size_t>(n), '\0'), b(static_cast<std::size_t>(n), '\0');
          file.read(a.data(), n);
          model.read(b.data(), n);
          ASSERT_EQ(file.gcount(), model.gcount());
          ASSERT_EQ(a, b);
          break;
        }
      }
      ASSERT_EQ(file.eof(), model.eof());
      ASSERT_EQ(file.fail(), model.fail());
      if (file.fail()) {
        file.clear();
        model.clear();
      }
      here_at = static_cast<long long>(model.tellg());
      ASSERT_EQ(static_cast<long long>(file.tellg()), here_at);
    }
  }
}

}  // namespace
