#include "support/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace quorvel {
namespace {

int& TheThreadCount() {
  static int count = 1;
  return count;
}

}  // namespace

int ParseThreadCount(const char* text, int fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return fallback;
    value = std::min<long long>(value * 10 + (*c - '0'), kMaxThreads);
  }
  return value == 0 ? fallback : static_cast<int>(value);
}

int CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxThreads));
}

int ThreadCountFromEnvironment() { return ParseThreadCount(std::getenv("QUORVEL_THREADS"), CoreCount()); }

int ThreadCount() { return TheThreadCount(); }

void SetThreadCount(int count) { TheThreadCount() = std::clamp(count, 1, kMaxThreads); }

struct OrderedWork::State {
  size_t count = 0;
  size_t slots = 0;
  std::function<void(size_t, size_t)> run;

  std::mutex mutex;
  std::condition_variable item_done;   // the caller waits for its next item
  std::condition_variable slot_freed;  // workers wait for room ahead
  size_t next = 0;                     // the next item a worker takes
  size_t released = 0;                 // items below this the caller is done with
  bool stopping = false;               // the caller leaves, or an item failed
  std::vector<char> done;              // per slot
  std::vector<char> again;             // per slot: to be done again at its turn
  std::vector<std::exception_ptr> failures;  // per slot
  std::vector<std::thread> workers;

  void Work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      slot_freed.wait(lock, [this] { return stopping || next >= count || next < released + slots; });
      if (stopping || next >= count) return;
      const size_t item = next++;
      const size_t slot = item % slots;
      lock.unlock();

      // A stop raised by the work belongs to the item's turn: it is carried
      // to the caller and raised there, not handled here.
      std::exception_ptr failure;
      bool out_of_memory = false;
      try {
        run(item, slot);
      } catch (const std::bad_alloc&) {
        // Memory that others ahead hold now may be free at the item's turn:
        // the caller does it again then, as the serial run would.
        out_of_memory = true;
      } catch (...) {
        failure = std::current_exception();
      }

      lock.lock();
      failures[slot] = failure;
      again[slot] = out_of_memory ? 1 : 0;
      done[slot] = 1;
      // Nothing after a failed item is ever used: take no further one.
      if (failure) stopping = true;
      lock.unlock();
      item_done.notify_one();
    }
  }
};

OrderedWork::OrderedWork(size_t count, int threads, std::function<void(size_t, size_t)> run)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.count = count;
  state.slots = SlotCount(count, threads);
  state.run = std::move(run);
  state.done.assign(state.slots, 0);
  state.again.assign(state.slots, 0);
  state.failures.assign(state.slots, nullptr);
  const size_t workers = std::min(count, static_cast<size_t>(std::max(threads, 1)));
  // Room for every handle first: nothing may fail once a thread runs.
  state.workers.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    try {
      state.workers.emplace_back([&state] { state.Work(); });
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: those started do the work
    }
  }
}

OrderedWork::~OrderedWork() {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stopping = true;
  }
  state.slot_freed.notify_all();
  for (std::thread& worker : state.workers) worker.join();
}

size_t OrderedWork::SlotCount(size_t count, int threads) {
  return std::max<size_t>(1, std::min(count, 2 * static_cast<size_t>(std::max(threads, 1))));
}

size_t OrderedWork::Await(size_t item) {
  State& state = *state_;
  const size_t slot = item % state.slots;
  if (state.workers.empty()) {
    // No thread could be started: the caller does each item at its turn.
    state.run(item, slot);
    return slot;
  }
  std::unique_lock<std::mutex> lock(state.mutex);
  state.item_done.wait(lock, [&] { return state.done[slot] != 0; });
  if (state.failures[slot]) std::rethrow_exception(state.failures[slot]);
  if (state.again[slot] != 0) {
    lock.unlock();
    state.run(item, slot);
  }
  return slot;
}

void OrderedWork::Release(size_t item) {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.done[item % state.slots] = 0;
    state.released = item + 1;
  }
  state.slot_freed.notify_all();
}

}  // namespace quorvel
