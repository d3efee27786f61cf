// Work spread over threads: the thread count asked for, and results used in
// order however the workers are scheduled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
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

// Records what a run did, from any thread.
struct Log {
  std::mutex mutex;
  std::vector<size_t> finished;
  std::atomic<int> prepared{0};
  std::atomic<int> in_flight{0};  // prepared and not yet finished
  std::atomic<int> most_in_flight{0};

  void Prepared() {
    ++prepared;
    const int now = ++in_flight;
    int most = most_in_flight.load();
    while (now > most && !most_in_flight.compare_exchange_weak(most, now)) {
    }
  }
  void Finished(size_t i) {
    --in_flight;
    std::lock_guard<std::mutex> lock(mutex);
    finished.push_back(i);
  }
};

// Uneven work, so that later items are often done before earlier ones.
void Busy(size_t i) { std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 5 * 300)); }

TEST(RunInOrder, FinishesEveryItemInOrderWithItsOwnResultAndAtMostTwoPerThreadAhead) {
  for (const int threads : {1, 2, 3, 16}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    constexpr size_t kCount = 200;
    Log log;
    std::vector<std::string> results;
    RunInOrder<std::string>(
        kCount, threads,
        [&](size_t i) {
          log.Prepared();
          Busy(i);
          return "item " + std::to_string(i);
        },
        [&](size_t i, std::string& result) {
          results.push_back(result);
          log.Finished(i);
        });
    ASSERT_EQ(results.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) {
      EXPECT_EQ(results[i], "item " + std::to_string(i));
      EXPECT_EQ(log.finished[i], i);
    }
    EXPECT_LE(log.most_in_flight.load(), 2 * threads);
  }
}

TEST(RunInOrder, OneThreadStartsNoThreadAndAlternatesPrepareAndFinish) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> steps;
  RunInOrder<int>(
      3, 1,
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
      8, 4,
      [&](size_t) {
        if (std::this_thread::get_id() == caller) ++on_caller;
        return 0;
      },
      [](size_t, int&) {});
  EXPECT_EQ(on_caller.load(), 0);
}

// The failure a preparation raises is raised at its item's turn: every
// earlier item is finished, no later one, and the workers stop taking items
// soon after.
TEST(RunInOrder, FailureAheadIsRaisedAtItsTurnAndNothingAfterItIsFinished) {
  for (const int threads : {1, 2, 16}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    constexpr size_t kFailing = 37;
    Log log;
    int status = 0;
    try {
      RunInOrder<size_t>(
          1000, threads,
          [&](size_t i) {
            log.Prepared();
            if (i == kFailing) StopWithRuntimeError(100, 0x00010002);
            if (i < kFailing) Busy(i);  // the failure is usually found first
            return i;
          },
          [&](size_t i, size_t&) { log.Finished(i); });
    } catch (const ProgramStop& stop) {
      status = stop.status();
    }
    EXPECT_EQ(status, 100);
    ASSERT_EQ(log.finished.size(), kFailing);
    for (size_t i = 0; i < kFailing; ++i) EXPECT_EQ(log.finished[i], i);
    EXPECT_LE(log.prepared.load(), static_cast<int>(kFailing) + 1 + 2 * threads);
  }
}

TEST(RunInOrder, FailureInFinishLeavesOnceTheWorkersHaveStopped) {
  std::atomic<int> running{0};
  std::atomic<int> prepared{0};
  EXPECT_THROW(RunInOrder<int>(
                   1000, 8,
                   [&](size_t) {
                     ++running;
                     ++prepared;
                     std::this_thread::sleep_for(std::chrono::microseconds(200));
                     --running;
                     return 0;
                   },
                   [&](size_t i, int&) {
                     if (i == 5) throw std::runtime_error("stop");
                   }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  EXPECT_LE(prepared.load(), 6 + 2 * 8);
}

// Memory that a worker cannot get ahead may be there at the item's turn:
// the item is prepared again then, on the calling thread, and the run goes on.
TEST(RunInOrder, PreparationOutOfMemoryAheadIsDoneAgainAtItsTurn) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> attempts(20, 0);  // each item's, written by whoever prepares it
  std::vector<size_t> finished;
  RunInOrder<std::thread::id>(
      attempts.size(), 4,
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

TEST(RunInOrder, NoItemsAndFewerItemsThanThreads) {
  int finished = 0;
  RunInOrder<int>(0, 8, [](size_t) { return 0; }, [&](size_t, int&) { ++finished; });
  EXPECT_EQ(finished, 0);
  std::vector<size_t> order;
  RunInOrder<size_t>(3, 16, [](size_t i) { return i; }, [&](size_t, size_t& i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace quorvel
