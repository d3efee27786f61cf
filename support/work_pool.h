// Work spread over threads, results used in order.
//
// A mode that handles a list of files one after another can let worker
// threads read and compress the coming files while the calling thread writes
// the results and messages of the earlier ones, strictly in list order. The
// workers only prepare; everything the user can see (files written, status
// lines, the stop that ends the run) happens on the calling thread, at the
// item's turn, so a run looks exactly as if one thread had done it all.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

// The most threads a run uses, whatever it is asked for.
inline constexpr int kMaxThreads = 64;

// The count QUORVEL_THREADS asks for: a whole number from 1 up, at most
// kMaxThreads (a larger one counts as kMaxThreads). Anything else (unset,
// empty, 0, a sign, other characters) gives `fallback`.
int ParseThreadCount(const char* text, int fallback);

// The machine's core count, at most kMaxThreads; 1 when it cannot tell.
int CoreCount();

// The count the environment asks for: QUORVEL_THREADS, or else the core count.
int ThreadCountFromEnvironment();

// The thread count the modes spread their work over. It is 1 (no threads at
// all) until set; the program sets it from the environment when it starts.
int ThreadCount();
void SetThreadCount(int count);

// The scheduling behind RunInOrder, apart from the results' type. Worker
// threads take the items in order and run `run(item, slot)`, at most
// 2 x threads items ahead of the oldest one the caller has not released; an
// item's slot is item % SlotCount(), so the caller keeps one result per slot.
class OrderedWork {
 public:
  OrderedWork(size_t count, int threads, std::function<void(size_t, size_t)> run);
  // Stops the workers after their current item and waits for them.
  ~OrderedWork();
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  static size_t SlotCount(size_t count, int threads);

  // Waits until `item` (the next one in order) is done and returns its slot.
  // What its run raised is raised again here (once an item has failed, no
  // worker takes a further one); a run that ran out of memory is made again
  // here, on the caller.
  size_t Await(size_t item);
  // The caller is done with `item`: its slot may take the next item.
  void Release(size_t item);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs prepare(i) for each i below `count`, on up to `threads` worker threads
// that stay at most two items per thread ahead of the caller, and
// finish(i, result) on the calling thread for i = 0, 1, 2, ... in order.
// Whatever prepare(i) raises is raised on the calling thread in place of
// finish(i), and no later item is finished; except that a preparation that
// ran out of memory ahead is done again on the calling thread at its turn,
// when less may be held; whatever finish raises leaves
// RunInOrder once the workers have stopped. With one thread (or one item)
// no thread is started: prepare(i) and finish(i) run in turn on the caller.
//
// prepare must not depend on what an earlier finish does: an item that does
// is the caller's to recognise and to do at its turn, inside finish.
template <typename Result, typename Prepare, typename Finish>
void RunInOrder(size_t count, int threads, Prepare&& prepare, Finish&& finish) {
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) {
      Result result = prepare(i);
      finish(i, result);
    }
    return;
  }
  // Declared before the work, so it outlives the workers that fill it. A
  // finished result is destroyed by the worker that takes its slot next,
  // before that worker prepares: giving back its memory stays off the
  // calling thread, and no more than one result per slot is ever held.
  std::vector<std::optional<Result>> results(OrderedWork::SlotCount(count, threads));
  OrderedWork work(count, threads, [&](size_t item, size_t slot) {
    results[slot].reset();
    results[slot].emplace(prepare(item));
  });
  for (size_t i = 0; i < count; ++i) {
    const size_t slot = work.Await(i);
    finish(i, *results[slot]);
    work.Release(i);
  }
}

}  // namespace quorvel
