// output_file keeps what it is given in a buffer, writes blocks larger than
// the buffer straight to the file, and turns a seek into a flush; held whole,
// it keeps everything in memory until it is published or outgrows its
// buffer: every mix of writes, seeks, flushes, reads back and cuts must
// leave the file holding exactly what a plain model of overwriting and
// appending bytes gives.
#include <algorithm>
#include <filesystem>
#include <random>

#include "support.hpp"
#include "utility/file_streams.hpp"
#include "utility/folder_flushes.hpp"
#include "utility/unnamed_output.hpp"

namespace {

TEST(OutputFile, AnyMixOfWritesSeeksAndFlushesMatchesAModel) {
  support::scratch_folder here;
  struct way {
    std::size_t buffer, held;  // held: the capacity it is held whole in, or 0
  };
  // Held in 600,000 bytes, the file outgrows its buffer midway; held in
  // 200,000, it is held in the stream's own buffer.
  for (const way w : {way{16, 0}, way{4096, 0}, way{256 * 1024, 0}, way{4096, 600000}, way{4096, 64 << 20},
                      way{256 * 1024, 200000}}) {
    SCOPED_TRACE("buffer of " + std::to_string(w.buffer) + " bytes, held in " + std::to_string(w.held));
    const std::string name = "out" + std::to_string(w.buffer) + "." + std::to_string(w.held) + ".bin";
    output_file file(w.buffer);
    ASSERT_EQ(file.create(name.c_str()), 0);
    std::vector<char> held_in(w.held);
    if (w.held != 0) {
      ASSERT_TRUE(file.hold_whole(held_in.data(), held_in.size()));
    }
    std::string model;
    std::size_t at = 0;
    std::mt19937 random(54321);
    auto pick = [&](long long lo, long long hi) {
      return std::uniform_int_distribution<long long>(lo, hi)(random);
    };
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      switch (pick(0, 7)) {
        case 6: {  // what was written, read back anywhere
          const auto pos = static_cast<std::size_t>(pick(0, static_cast<long long>(model.size())));
          const auto n = static_cast<std::size_t>(pick(0, static_cast<long long>(model.size() - pos)));
          std::string got(n, '\0');
          ASSERT_TRUE(file.read_back(static_cast<long long>(pos), got.data(), n));
          ASSERT_TRUE(got == model.substr(pos, n)) << "read back differs at " << pos;
          EXPECT_FALSE(file.read_back(static_cast<long long>(model.size() - n), got.data(), n + 1));
          break;
        }
        case 7: {  // cut back, rarely: the file must grow again
          if (pick(0, 9) != 0) break;
          at = static_cast<std::size_t>(pick(0, static_cast<long long>(model.size())));
          ASSERT_TRUE(file.cut_at(static_cast<long long>(at)));
          model.resize(at);
          break;
        }
        case 0: {  // back anywhere, as the writers go back to a header or directory
          at = static_cast<std::size_t>(pick(0, static_cast<long long>(model.size())));
          file.seekp(static_cast<std::streamoff>(at));
          break;
        }
        case 1: {  // to the end, or a little past it: a write there leaves zeros between
          at = model.size();
          file.seekp(0, std::ios_base::end);
          if (pick(0, 3) == 0) {
            at += static_cast<std::size_t>(pick(1, 5));
            file.seekp(static_cast<std::streamoff>(at));
          }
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

// Outputs handed over unnamed have no name until they are published
// together; then each gets its own, whole, except one whose name appeared
// meanwhile, which is dropped and nothing else touched.  One dropped
// before its publication leaves nothing.
TEST(OutputFile, OutputsPublishedTogetherAreNamedWholeOrNotAtAll) {
  support::scratch_folder here;
  std::filesystem::create_directories("sub");
  const char* names[] = {"a.out", "sub/b.out", "taken.out", "dropped.out"};
  std::vector<unnamed_output> handed(4);
  for (int k = 0; k < 4; ++k) {
    output_file file;
    ASSERT_EQ(file.create(names[k]), 0);
    if (!file.is_unnamed()) GTEST_SKIP() << "this file system has no unnamed files";
    file << "bytes of " << names[k];
    ASSERT_TRUE(file.hand_over(handed[k]));
    EXPECT_TRUE(handed[k]);
    EXPECT_FALSE(std::filesystem::exists(names[k])) << names[k] << " was named before its publication";
  }
  support::write_file("taken.out", build::bytes{'x'});
  handed[3] = unnamed_output();  // dropped
  const std::vector<int> outcome = publish_together({&handed[0], &handed[1], &handed[2]});
  EXPECT_EQ(outcome, (std::vector<int>{0, 0, EEXIST}));
  EXPECT_EQ(support::read_text("a.out"), "bytes of a.out");
  EXPECT_EQ(support::read_text("sub/b.out"), "bytes of sub/b.out");
  EXPECT_EQ(support::read_text("taken.out"), "x");
  EXPECT_FALSE(std::filesystem::exists("dropped.out"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 3)
      << "something was left beside the outputs";
  EXPECT_TRUE(flush_named_folders().empty());
}

}  // namespace
