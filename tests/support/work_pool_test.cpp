// Work spread over threads: the thread count asked for, and results used in
// order however the workers are scheduled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/stop.h"
#include "support/work_pool.h"

namespace quorvel {
namespace {

TEST(ParseThreadCount, WholeNumbersFromOneUpOthersFallBack) {
  struct Row {
    const char* text;
    int expected;
  };
  const Row rows[] = {
      {nullptr, 7}, {"", 7},    {"0", 7},     {"-2", 7},  {"+2", 7},       {" 2", 7},
      {"2 ", 7},    {"2x", 7},  {"one", 7},   {"1", 1},   {"2", 2},        {"016", 16},
      {"64", 64},   {"65", 64}, {"99999999999999999999999", 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text == nullptr ? "(unset)" : row.text);
    EXPECT_EQ(ParseThreadCount(row.text, 7), row.expected);
  }
}

TEST(ThreadCount, OneUntilSetAndKeptWithinBounds) {
  EXPECT_GE(CoreCount(), 1);
  EXPECT_LE(CoreCount(), kMaxThreads);
  const int before = ThreadCount();
  SetThreadCount(0);
  EXPECT_EQ(ThreadCount(), 1);
  SetThreadCount(1000);
  EXPECT_EQ(ThreadCount(), kMaxThreads);
  SetThreadCount(before);
}

TEST(ParseMemoryBudget, WholeMebibytesFromOneUpOthersAskForNone) {
  struct Row {
    const char* text;
    uint64_t expected;
  };
  const Row rows[] = {
      {nullptr, 0},    {"", 0},           {"0", 0},           {"-1", 0},
      {"1.5", 0},      {"64M", 0},        {" 1", 0},          {"1", uint64_t{1} << 20},
      {"064", uint64_t{64} << 20},        {"99999999999999999999", uint64_t{1} << 52},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text == nullptr ? "(unset)" : row.text);
    EXPECT_EQ(ParseMemoryBudget(row.text), row.expected);
  }
}

TEST(MemoryBudgetFor, SixtyFourMebibytesOrTwiceTheLargestUnlessAskedFor) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  EXPECT_EQ(MemoryBudgetFor({}), 64 * kMiB);
  EXPECT_EQ(MemoryBudgetFor({1, 32 * kMiB, 5}), 64 * kMiB);
  EXPECT_EQ(MemoryBudgetFor({1, 40 * kMiB, 5}), 80 * kMiB);
  SetMemoryBudget(3 * kMiB);
  EXPECT_EQ(MemoryBudgetFor({1, 40 * kMiB, 5}), 3 * kMiB);
  SetMemoryBudget(0);
  EXPECT_EQ(MemoryBudgetFor({1, 40 * kMiB, 5}), 80 * kMiB);
}

// Records what a run did, from any thread: the order of finishing, and the
// items and bytes between the start of their preparation and their finish
// (or, for a Tracked result, until it is destroyed).
struct Log {
  explicit Log(const std::vector<uint64_t>& item_sizes) : sizes(item_sizes) {}

  const std::vector<uint64_t>& sizes;
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<size_t> finished;
  int freed_on_caller = 0;
  bool freed_unfinished = false;
  std::atomic<int> prepared{0};
  size_t items_in_flight = 0;
  uint64_t bytes_in_flight = 0;
  uint64_t most_bytes_in_flight = 0;
  size_t most_items_in_flight = 0;
  bool oversized_shared = false;  // an item above `budget` was in flight with another

  void Prepared(size_t i, uint64_t budget) {
    ++prepared;
    std::lock_guard<std::mutex> lock(mutex);
    ++items_in_flight;
    bytes_in_flight += sizes[i];
    most_bytes_in_flight = std::max(most_bytes_in_flight, bytes_in_flight);
    most_items_in_flight = std::max(most_items_in_flight, items_in_flight);
    if (bytes_in_flight > budget && items_in_flight > 1) oversized_shared = true;
  }
  void Finished(size_t i, bool held = false) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!held) Leave(i);
    finished.push_back(i);
  }
  void Freed(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    Leave(i);
    if (std::this_thread::get_id() == caller) ++freed_on_caller;
    if (std::find(finished.begin(), finished.end(), i) == finished.end()) freed_unfinished = true;
  }
  void Leave(size_t i) {
    --items_in_flight;
    bytes_in_flight -= sizes[i];
  }
};

// A result whose bytes count as in flight until it is destroyed.
struct Tracked {
  Tracked(Log* owner, size_t i) : log(owner), item(i), text("item " + std::to_string(i)) {}
  Tracked(Tracked&& other) noexcept
      : log(std::exchange(other.log, nullptr)), item(other.item), text(std::move(other.text)) {}
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() {
    if (log != nullptr) log->Freed(item);
  }
  Log* log;
  size_t item;
  std::string text;
};

// Uneven work, so that later items are often done before earlier ones.
void Busy(size_t i) { std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 5 * 300)); }

std::vector<uint64_t> Sizes(size_t count, uint64_t (*size_of)(size_t)) {
  std::vector<uint64_t> sizes(count);
  for (size_t i = 0; i < count; ++i) sizes[i] = size_of(i);
  return sizes;
}

// Whatever the sizes, the budget, the thread count and whether the caller
// is helped: every item finished once, in order, with its own result; the
// bytes in flight (until the result is destroyed) within the budget, an item
// larger than it alone; and never more than kMaxItemsAhead items held. A
// helped caller's results are destroyed after their finish, on a worker.
TEST(RunInOrder, FinishesInOrderWithinTheBudget) {
  struct Case {
    const char* title;
    std::vector<uint64_t> sizes;
    uint64_t budget;
  };
  const Case cases[] = {
      {"alike, five fit", Sizes(60, [](size_t) -> uint64_t { return 10; }), 50},
      {"mixed, large ones late", Sizes(80, [](size_t i) -> uint64_t { return i * i % 97 + i; }), 200},
      {"one larger than the budget", {5, 5, 500, 5, 5, 5, 5}, 20},
      {"all larger than the budget", {30, 40, 30, 50}, 20},
      {"empty items: the count holds", Sizes(3 * kMaxItemsAhead, [](size_t) -> uint64_t { return 0; }), 1},
  };
  for (const Case& c : cases) {
    for (const int threads : {1, 2, 16}) {
      for (const Caller caller : {Caller::kWaits, Caller::kHelps}) {
        SCOPED_TRACE(std::string(c.title) + ", threads " + std::to_string(threads) +
                     (caller == Caller::kHelps ? ", helped" : ""));
        Log log(c.sizes);
        std::vector<std::string> results;
        RunInOrder<Tracked>(
            c.sizes, threads, c.budget,
            [&](size_t i) {
              log.Prepared(i, c.budget);
              Busy(i);
              return Tracked(&log, i);
            },
            [&](size_t i, Tracked& result) {
              results.push_back(result.text);
              log.Finished(i, true);
            },
            caller);
        EXPECT_EQ(log.items_in_flight, 0u);
        EXPECT_FALSE(log.freed_unfinished);
        if (caller == Caller::kHelps && threads > 1) {
          EXPECT_EQ(log.freed_on_caller, 0);
        }
        ASSERT_EQ(results.size(), c.sizes.size());
        for (size_t i = 0; i < c.sizes.size(); ++i) {
          EXPECT_EQ(results[i], "item " + std::to_string(i));
          EXPECT_EQ(log.finished[i], i);
        }
        const uint64_t largest = *std::max_element(c.sizes.begin(), c.sizes.end());
        EXPECT_LE(log.most_bytes_in_flight, std::max(c.budget, largest));
        EXPECT_FALSE(log.oversized_shared);
        EXPECT_LE(log.most_items_in_flight, kMaxItemsAhead);
      }
    }
  }
}

// One worker takes what is let in largest first (the earlier of two alike),
// or the earliest when it keeps to the order; the budget lets items in in
// list order only.
TEST(OrderedWork, TakesTheLargestItemLetIn) {
  struct Case {
    const char* title;
    std::vector<uint64_t> sizes;
    uint64_t budget;
    std::vector<size_t> started;
    bool in_order = false;
  };
  const Case cases[] = {
      {"all let in", {3, 9, 1, 9, 5}, 100, {1, 3, 4, 0, 2}},
      {"large ones last", {1, 2, 3, 40, 50}, 100, {4, 3, 2, 1, 0}},
      {"larger than the budget, alone", {2, 50, 3}, 10, {0, 1, 2}},
      {"the worker that keeps to the order", {3, 9, 1, 9, 5}, 100, {0, 1, 2, 3, 4}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<size_t> started;  // written by the one worker only
    {
      OrderedWork work(
          c.sizes, c.budget, 1,
          [&](size_t item, const OrderedWork::PartNotice&) { started.push_back(item); }, {},
          c.in_order);
      for (size_t i = 0; i < c.sizes.size(); ++i) {
        work.Await(i);
        work.Release(i);
      }
    }
    EXPECT_EQ(started, c.started);
  }
}

TEST(RunInOrder, OneThreadStartsNoThreadAndAlternatesPrepareAndFinish) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> steps;
  RunInOrder<int>(
      {5, 1, 9}, 1, 100,
      [&](size_t i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        steps.push_back("prepare " + std::to_string(i));
        return static_cast<int>(i);
      },
      [&](size_t i, int&) { steps.push_back("finish " + std::to_string(i)); });
  EXPECT_EQ(steps, (std::vector<std::string>{"prepare 0", "finish 0", "prepare 1", "finish 1",
                                              "prepare 2", "finish 2"}));
}

TEST(RunInOrder, PreparationsRunOnWorkersWhenThereAreThreads) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> on_caller{0};
  RunInOrder<int>(
      std::vector<uint64_t>(8, 1), 4, 100,
      [&](size_t) {
        if (std::this_thread::get_id() == caller) ++on_caller;
        return 0;
      },
      [](size_t, int&) {});
  EXPECT_EQ(on_caller.load(), 0);
}

// The failure a preparation raises is raised at its item's turn: every
// earlier item is finished, no later one, and the workers stop taking items
// after it. A large failing item is prepared early but raised late.
TEST(RunInOrder, FailureAheadIsRaisedAtItsTurnAndNothingAfterItIsFinished) {
  struct Case {
    const char* title;
    std::vector<uint64_t> sizes;
    uint64_t budget;
    size_t failing;
  };
  const Case cases[] = {
      {"alike, a few let in", std::vector<uint64_t>(1000, 1), 4, 37},
      {"the largest fails, late", {1, 1, 1, 1, 1, 1, 90, 1, 1, 1}, 100, 6},
      {"the first fails", {9, 1, 1, 1}, 100, 0},
  };
  for (const Case& c : cases) {
    for (const int threads : {1, 2, 16}) {
      for (const Caller caller : {Caller::kWaits, Caller::kHelps}) {
        SCOPED_TRACE(std::string(c.title) + ", threads " + std::to_string(threads) +
                     (caller == Caller::kHelps ? ", helped" : ""));
        Log log(c.sizes);
        int status = 0;
        try {
          RunInOrder<size_t>(
              c.sizes, threads, c.budget,
              [&](size_t i) {
                log.Prepared(i, c.budget);
                if (i == c.failing) StopWithRuntimeError(100, 0x00010002);
                if (i < c.failing) Busy(i);  // the failure is usually found first
                return i;
              },
              [&](size_t i, size_t&) { log.Finished(i); }, caller);
        } catch (const ProgramStop& stop) {
          status = stop.status();
        }
        EXPECT_EQ(status, 100);
        ASSERT_EQ(log.finished.size(), c.failing);
        for (size_t i = 0; i < c.failing; ++i) EXPECT_EQ(log.finished[i], i);
        // Only what the budget let in is ever started.
        EXPECT_LE(log.prepared.load(), static_cast<int>(c.failing + 1 + c.budget));
      }
    }
  }
}

TEST(RunInOrder, FailureInFinishLeavesOnceTheWorkersHaveStopped) {
  std::atomic<int> running{0};
  EXPECT_THROW(RunInOrder<int>(
                   std::vector<uint64_t>(1000, 1), 8, 16,
                   [&](size_t) {
                     ++running;
                     std::this_thread::sleep_for(std::chrono::microseconds(200));
                     --running;
                     return 0;
                   },
                   [&](size_t i, int&) {
                     if (i == 5) throw std::runtime_error("stop");
                   }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
}

// Memory that a worker cannot get ahead may be there at the item's turn:
// the item is prepared again then, on the calling thread, and the run goes on.
TEST(RunInOrder, PreparationOutOfMemoryAheadIsDoneAgainAtItsTurn) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> attempts(20, 0);  // each item's, written by whoever prepares it
  std::vector<size_t> finished;
  RunInOrder<std::thread::id>(
      std::vector<uint64_t>(attempts.size(), 1), 4, 100,
      [&](size_t i) {
        if (++attempts[i] == 1 && i % 3 == 1) throw std::bad_alloc();
        return std::this_thread::get_id();
      },
      [&](size_t i, std::thread::id& prepared_on) {
        finished.push_back(i);
        EXPECT_EQ(prepared_on == caller, i % 3 == 1) << i;
      });
  ASSERT_EQ(finished.size(), attempts.size());
  for (size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(finished[i], i);
    EXPECT_EQ(attempts[i], i % 3 == 1 ? 2 : 1) << i;
  }
}

// While the caller waits for its turn's item (the first, held back here
// until the caller has been offered a whole item, or for ten seconds), it
// is offered the later items that are ready, on its own thread: each part a
// preparation announced, and each whole item, once; a part before the whole
// of its item and never after it; never an item that failed. What it hands
// to a worker to free is freed there before the run returns. With one
// thread nothing is offered.
TEST(RunInOrder, TheWaitingCallerIsOfferedEachLaterPartAndItemOnce) {
  constexpr size_t kItems = 40;
  for (const size_t failing : {kItems, size_t{25}}) {
    for (const int threads : {1, 2, 16}) {
      SCOPED_TRACE("threads " + std::to_string(threads) +
                   (failing < kItems ? ", item 25 fails" : ""));
      const std::thread::id caller = std::this_thread::get_id();
      std::vector<std::string> offers(kItems);  // "P" for a part, "W" for the whole
      size_t turn = 0;
      std::atomic<int> freed{0}, freed_on_caller{0};
      std::atomic<bool> offered_whole{false};
      int handed = 0;
      try {
        RunInOrder<size_t>(
            std::vector<uint64_t>(kItems, 1), threads, 1000,
            [&](size_t i, const OrderedWork::PartNotice& part_ready) {
              // However slowly the threads start, the caller waits for item 0.
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (i == 0 && threads > 1 && !offered_whole &&
                     std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              if (i == failing) StopWithRuntimeError(100, 0x00010002);
              if (i % 3 == 0) {
                part_ready();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
              return i;
            },
            [&](size_t i, size_t&) { turn = i + 1; },
            Caller::kHelps,
            [&](size_t j, size_t* whole, const auto& free) {
              EXPECT_EQ(std::this_thread::get_id(), caller);
              EXPECT_GT(j, turn) << "offered at or before its turn";
              offers[j] += whole != nullptr ? "W" : "P";
              if (whole == nullptr) return;
              EXPECT_EQ(*whole, j);
              ++handed;
              offered_whole = true;
              free([&] {
                ++freed;
                if (std::this_thread::get_id() == caller) ++freed_on_caller;
              });
            });
      } catch (const ProgramStop& stop) {
        EXPECT_EQ(stop.status(), 100);
      }
      EXPECT_EQ(turn, failing);
      int wholes = 0;
      for (size_t j = 0; j < kItems; ++j) {
        SCOPED_TRACE(j);
        const std::string& seen = offers[j];
        EXPECT_TRUE(seen.empty() || seen == "W" || (j % 3 == 0 && (seen == "P" || seen == "PW"))) << seen;
        if (j == failing) {
          EXPECT_EQ(seen.find('W'), std::string::npos);
        }
        if (seen.find('W') != std::string::npos) ++wholes;
      }
      EXPECT_EQ(freed.load(), handed);
      EXPECT_EQ(freed_on_caller.load(), 0);
      if (threads == 1) {
        EXPECT_EQ(wholes, 0);
      }
      if (threads == 16) {
        EXPECT_GT(wholes, 0);  // done while the first was held back
      }
    }
  }
}

TEST(RunInOrder, NoItemsAndFewerItemsThanThreads) {
  int finished = 0;
  RunInOrder<int>({}, 8, 100, [](size_t) { return 0; }, [&](size_t, int&) { ++finished; });
  EXPECT_EQ(finished, 0);
  std::vector<size_t> order;
  RunInOrder<size_t>({1, 2, 3}, 16, 100, [](size_t i) { return i; },
                     [&](size_t, size_t& i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace quorvel
