// output_file keeps what it is given in a buffer, writes blocks larger than
// the buffer straight to the file, and turns a seek into a flush: every mix
// of writes, seeks and flushes must leave the file holding exactly what a
// plain model of overwriting and appending bytes gives.
#include <algorithm>
#include <random>

#include "support.hpp"
#include "utility/file_streams.hpp"

namespace {

TEST(OutputFile, AnyMixOfWritesSeeksAndFlushesMatchesAModel) {
  support::scratch_folder here;
  for (const std::size_t buffer : {std::size_t{16}, std::size_t{4096}, std::size_t{256 * 1024}}) {
    SCOPED_TRACE("buffer of " + std::to_string(buffer) + " bytes");
    const std::string name = "out" + std::to_string(buffer) + ".bin";
    output_file file(buffer);
    ASSERT_EQ(file.create(name.c_str()), 0);
    std::string model;
    std::size_t at = 0;
    std::mt19937 random(54321);
    auto pick = [&](long long lo, long long hi) {
      return std::uniform_int_distribution<long long>(lo, hi)(random);
    };
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      switch (pick(0, 5)) {
        case 0: {  // back anywhere, as the writers go back to a header or directory
          at = static_cast<std::size_t>(pick(0, static_cast<long long>(model.size())));
          file.seekp(static_cast<std::streamoff>(at));
          break;
        }
        case 1: {
          at = model.size();
          file.seekp(0, std::ios_base::end);
          break;
        }
        case 2: {
          file.flush();
          break;
        }
        case 3: {
          file.put(static_cast<char>(step));
          model.resize(std::max(model.size(), at + 1));
          model[at++] = static_cast<char>(step);
          break;
        }
        default: {  // small writes, and writes larger than the buffer
          const auto n = static_cast<std::size_t>(pick(0, 2) ? pick(0, 64) : pick(1, 300000));
          std::string block(n, '\0');
          for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>((step * 131 + i * 7) & 0xff);
          file.write(block.data(), static_cast<std::streamsize>(n));
          model.resize(std::max(model.size(), at + n));
          model.replace(at, n, block);
          at += n;
          break;
        }
      }
      ASSERT_FALSE(file.fail());
      ASSERT_EQ(static_cast<long long>(file.tellp()), static_cast<long long>(at));
    }
    ASSERT_TRUE(file.publish());
    EXPECT_EQ(file.error(), 0);
    EXPECT_TRUE(support::read_text(name) == model) << "the file differs from the model";
  }
}

}  // namespace
