// A differential backup killed at any moment must leave every stored file complete under its
// name or its .old name, and the next run followed by a restore must give the source back; the
// next runs also remove what the killed ones left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/backup_support.h"
#include "support/child_process.h"

using namespace vantry::test;
namespace fs = std::filesystem;

namespace {

// Runs the binary in cwd and kills it once its standard output has shown `lines` line feeds and
// a further `delayMicros` have passed. Returns true when it was killed.
bool runAndKill(const std::vector<std::string>& args, const std::string& cwd, const std::string& tmpdir, int lines,
                int delayMicros) {
  ChildOptions o;
  o.binary = VANTRY_CLI_PATH;
  o.args = args;
  o.env = TempDirEnv(tmpdir);
  o.cwd = cwd;
  o.nullStdin = true;
  o.nullStderr = true;
  ChildProcess child(o);
  std::string out, err;
  int seen = 0;
  size_t counted = 0;
  while (child.Pump(out, err, 1000)) {
    for (; counted < out.size(); ++counted) seen += out[counted] == '\n';
    if (seen >= lines) {
      if (delayMicros > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
      child.Kill();
      break;
    }
  }
  (void)child.Wait();
  return child.Killed();
}

bool leftoverName(const std::string& name) {
  std::string base = fs::path(name).filename().string();
  return name.ends_with(".old") || name.ends_with(".updated") || base.find(".partial-") != std::string::npos;
}

TEST(CrashConsistency, KilledDifferentialBackupLosesNothing) {
  std::mt19937_64 rng(20240601);
  const std::string root = MakeTempDir("vantry-crash");
  const std::string tmp = root + "/tmp";
  fs::create_directories(tmp);

  // Before: four completed chunks and an open one; after: the open chunk completed, one
  // completed chunk scavenged into new content, a new open chunk, checkpoints moved, the index
  // rewritten with a table added and one dropped.
  std::map<std::string, std::string> before = {
      {"chaser.chk", Checkpoint(100)},
      {"truncate.chk", Checkpoint(-1)},
      {"writer.chk", Checkpoint(4 * kChunkSize + 200)},
      {"index/indexmap", IndexMapText(2, 100, 100, {{0, 0, "ptable-a"}, {0, 1, "ptable-b"}, {1, 0, "ptable-c"}})},
      {"index/ptable-a", PTableBytes(RandomBytes(rng, 600000))},
      {"index/ptable-b", PTableBytes(RandomBytes(rng, 900000))},
      {"index/ptable-c", PTableBytes(RandomBytes(rng, 50000))},
  };
  for (uint32_t n = 0; n < 4; ++n) before[DbWriter::ChunkName(n)] = ChunkBytes(n, RandomBytes(rng, 700000), true);
  before[DbWriter::ChunkName(4)] = ChunkBytes(4, RandomBytes(rng, 600000), false);
  std::map<std::string, std::string> after = before;
  after["chaser.chk"] = Checkpoint(150);
  after["writer.chk"] = Checkpoint(5 * kChunkSize + 300);
  after["index/indexmap"] = IndexMapText(2, 150, 150, {{0, 0, "ptable-a"}, {0, 1, "ptable-b"}, {1, 0, "ptable-d"}});
  after["index/ptable-b"] = PTableBytes(RandomBytes(rng, 950000));
  after["index/ptable-d"] = PTableBytes(RandomBytes(rng, 700000));
  after.erase("index/ptable-c");
  after[DbWriter::ChunkName(1)] = ChunkBytes(1, RandomBytes(rng, 650000), true);
  after[DbWriter::ChunkName(4)] = ChunkBytes(4, RandomBytes(rng, 900000), true);
  after[DbWriter::ChunkName(5)] = ChunkBytes(5, RandomBytes(rng, 400000), false);

  WriteTree(root + "/db", before);
  ASSERT_EQ(RunCli({"admin", "backup", "-databasesource", "db", "-databasedestination", "base", "-y"},
                   {.env = TempDirEnv(tmp), .cwd = root})
                .exitCode,
            0);
  const auto baseStore = ReadTree(root + "/base");
  fs::remove_all(root + "/db");
  WriteTree(root + "/db", after);

  const std::vector<std::string> differential = {"admin", "backup", "-databasesource", "../db",
                                                 "-databasedestination", "bk", "-differential", "-y"};
  // Kill points: after 1 to 70 lines of output, each with a random extra delay fixed by the seed.
  constexpr int kRuns = 70;
  std::vector<int> delays;
  std::uniform_int_distribution<int> delay(0, 3000);
  for (int i = 0; i < kRuns; ++i) delays.push_back(delay(rng));

  std::atomic<int> kills = 0;
  auto one = [&](int lines) {
    SCOPED_TRACE("killed after " + std::to_string(lines) + " lines");
    // A database of its own ("../db" from the run's directory): one database serves one run at a
    // time, and the runs go four at a time.
    const std::string run = root + "/run" + std::to_string(lines), work = run + "/w";
    fs::create_directories(work);
    fs::copy(root + "/db", run + "/db", fs::copy_options::recursive);
    fs::copy(root + "/base", work + "/bk", fs::copy_options::recursive);
    kills += runAndKill(differential, work, tmp, lines, delays[size_t(lines - 1)]);

    // Every file the store held is still complete: its old version under its name or its .old
    // name, or its new version under its name. A file new to the store is absent or complete.
    const auto store = ReadTree(work + "/bk");
    for (const auto& [name, content] : baseStore) {
      auto it = store.find(name);
      auto old = store.find(name + ".old");
      auto fresh = after.find(name);
      bool whole = (it != store.end() && (it->second == content || (fresh != after.end() && it->second == fresh->second))) ||
                   (old != store.end() && old->second == content);
      EXPECT_TRUE(whole) << name;
    }
    for (const auto& [name, content] : store) {
      if (baseStore.count(name) || leftoverName(name)) continue;
      auto fresh = after.find(name);
      EXPECT_TRUE(fresh != after.end() && content == fresh->second) << name;
    }

    // The next run completes the backup; with -deleteextra every other time, the leftovers go.
    std::vector<std::string> rerun = differential;
    if (lines % 2 == 0) rerun.push_back("-deleteextra");
    auto r = RunCli(rerun, {.env = TempDirEnv(tmp), .cwd = work});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The killed run's partial copies are gone with it.
    for (const auto& [name, content] : ReadTree(work + "/bk"))
      EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    r = RunCli({"admin", "restore", "-databasesource", "r", "-databasedestination", "bk", "-y"},
               {.env = TempDirEnv(tmp), .cwd = work});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto restored = ReadTree(work + "/r");
    for (const auto& [name, content] : after) {
      const std::string& expected = name == "truncate.chk" ? after.at("chaser.chk") : content;
      EXPECT_TRUE(restored.count(name) && restored[name] == expected) << name;
    }
    for (const auto& [name, content] : restored) {
      if (after.count(name)) continue;
      if (lines % 2 == 0) {
        ADD_FAILURE() << "left over after -deleteextra: " << name;
      } else {
        EXPECT_TRUE(leftoverName(name) || name == "index/ptable-c") << name;
      }
    }
    fs::remove_all(run);
  };
  // Most of the time goes into waiting for the disk, so the runs share it four at a time.
  std::atomic<int> next = 1;
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&] {
        for (int lines = next++; lines <= kRuns; lines = next++) one(lines);
      });
  }
  EXPECT_GT(kills, 50);
  // Each killed run's private copy of the last chunk was removed by a later run.
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
