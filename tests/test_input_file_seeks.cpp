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
  // How much a read takes (small reads, records planned ahead, the whole
  // file read at once midway) must never change what is read.
  enum mode { plain, small, planned, whole };
  for (const std::size_t buffer : {std::size_t{16}, std::size_t{4096}, std::size_t{64 * 1024}})
  for (const mode how : {plain, small, planned, whole}) {
    SCOPED_TRACE("buffer of " + std::to_string(buffer) + " bytes, mode " + std::to_string(how));
    input_file file(buffer);
    ASSERT_TRUE(file.open("data.bin"));
    std::istringstream model(text);
    std::mt19937 random(12345);
    auto pick = [&](long long lo, long long hi) {
      return std::uniform_int_distribution<long long>(lo, hi)(random);
    };
    std::vector<long long> plan;
    if (how != plain) file.read_small(true);
    if (how == planned) {
      // Records close together and far apart, some overlapping, one at the
      // very end and one past it.
      for (long long at = 0; at < static_cast<long long>(data.size()); at += pick(1, 12000)) plan.push_back(at);
      plan.push_back(static_cast<long long>(data.size()) - 10);
      plan.push_back(static_cast<long long>(data.size()) + 100);
      std::shuffle(plan.begin(), plan.end(), random);
      file.plan_records(plan, 40);
    }
    long long here_at = 0;
    const auto block = std::make_unique<char[]>(data.size());
    for (int step = 0; step < 4000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      if (how == whole && step == 1000) file.read_whole(block.get());
      switch (pick(0, 5)) {
        case 0: {  // anywhere, the end included, or a planned record
          here_at = pick(0, static_cast<long long>(data.size()));
          if (!plan.empty() && pick(0, 1) == 1)
            here_at = std::min(plan[static_cast<std::size_t>(pick(0, static_cast<long long>(plan.size()) - 1))],
                               static_cast<long long>(data.size()));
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

namespace {

struct collected : byte_observer {
  std::string seen;
  void take(const char* bytes, std::size_t count) override { seen.append(bytes, count); }
};

std::string contents(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ranges copied from an input file land, between ordinary writes, exactly
// where a read and a write would put them, whether the source's buffer holds
// them in part, in whole or not at all and whatever the output buffer holds.
TEST(OutputFile, CopyFromPutsTheSameBytesAsReadAndWrite) {
  support::scratch_folder here;
  const build::bytes data = pattern(300000);
  support::write_file("data.bin", data);
  const std::string text(data.begin(), data.end());
  struct step {
    long long at, count;
    bool read_first;  // a small read first leaves a window over the range
  };
  const step steps[] = {{0, 124, true},       {5000, 70000, true},   {299990, 10, false}, {124, 0, false},
                        {1000, 40, true},     {40000, 262145, false}, {8, 1, true},       {150000, 3, false}};
  // The source read whole and the destination held whole, too.
  for (const std::size_t out_buffer : {std::size_t{16}, std::size_t{4096}, std::size_t{256 * 1024}})
  for (const bool whole : {false, true}) {
    SCOPED_TRACE("output buffer of " + std::to_string(out_buffer) + " bytes" + (whole ? ", whole" : ""));
    std::filesystem::remove("copy.bin");
    input_file in(4096);
    ASSERT_TRUE(in.open("data.bin"));
    output_file out(out_buffer);
    ASSERT_EQ(out.create("copy.bin"), 0);
    std::vector<char> in_block(data.size()), out_block(1 << 20);
    if (whole) {
      in.read_whole(in_block.data());
      ASSERT_TRUE(out.hold_whole(out_block.data(), out_block.size()));
    }
    std::string expected;
    collected observer;
    std::string observed;
    for (const step& s : steps) {
      const long long count = std::min<long long>(s.count, static_cast<long long>(text.size()) - s.at);
      in.seekg(s.at);
      if (s.read_first) {
        char one = 0;
        in.read(&one, 1);
        in.seekg(s.at);
      }
      out.write("<>", 2);
      expected += "<>";
      const bool watch = s.at % 2 == 0;
      ASSERT_EQ(out.copy_from(in, count, watch ? &observer : nullptr), count);
      if (watch) observed += text.substr(static_cast<std::size_t>(s.at), static_cast<std::size_t>(count));
      expected += text.substr(static_cast<std::size_t>(s.at), static_cast<std::size_t>(count));
      ASSERT_FALSE(in.fail());
      ASSERT_EQ(static_cast<long long>(in.tellg()), s.at + count);
    }
    // A range that runs past the end of the source stops there and fails
    // the source, not the destination.
    in.seekg(299000);
    ASSERT_EQ(out.copy_from(in, 5000), 1000);
    expected += text.substr(299000);
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(out.fail());
    ASSERT_TRUE(out.publish());
    EXPECT_EQ(contents("copy.bin"), expected);
    EXPECT_EQ(observer.seen, observed);
  }
}

}  // namespace
