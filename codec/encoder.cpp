// The compressed-stream encoder.
//
// A stream is the five header bytes 10 FB LL LL LL (the unpacked length,
// big-endian) followed by commands. Each command either carries literal bytes
// or copies bytes that were produced earlier:
//
//   00-7F  2-byte copy   0DDLLLNN DDDDDDDD                 L 3..10,   D+1 1..1,024
//   80-BF  3-byte copy   10LLLLLL NNDDDDDD DDDDDDDD        L 4..67,   D+1 1..16,384
//   C0-DF  4-byte copy   110DLLNN DDDDDDDD DDDDDDDD LLLLLLLL
//                                                          L 5..1,028, D+1 1..131,072
//   E0-FB  literal block (K+1)*4 literals follow, K = byte - E0 (4..112 literals)
//   FC-FF  end command   byte - FC literals follow, then the stream ends
//
// D is the copy distance minus one, L the copy length and N the 0 to 3
// literals that a copy command carries right behind its own bytes.
//
// The encoder makes one greedy pass. At each examined position it first
// counts the run of equal bytes there, then consults a one-slot-per-hash
// table of earlier positions. Every rule below fixes the output bytes: the
// same input always gives the same stream, so streams can be compared byte
// for byte with those of any other encoder that follows the same rules. None
// of the speed tricks here (word-wide comparisons, the table that is not
// cleared between calls) may change a single output byte.

#include "codec/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec/best_encoder.h"
#include "codec/stream_layout.h"

namespace quorvel {
namespace {

// --- Stream layout --------------------------------------------------------

constexpr int32_t kHeaderSize = stream_layout::kShortHeaderSize;
using stream_layout::kEndCommandBase;
using stream_layout::kLiteralBlockBase;
using stream_layout::kMaxBlockLiterals;

// --- Scan limits ----------------------------------------------------------

// A run is counted up to 1,029 bytes: its first byte goes out as a literal
// and the other 1,028 as a copy of distance 1, the longest copy there is.
constexpr int32_t kMaxRun = 1029;
// A table match is extended to at most the longest copy, 1,028 bytes.
constexpr int32_t kMaxMatchLen = 1028;
// Matches are looked for at most 131,070 bytes back, although a 4-byte copy
// could reach 131,072: the narrower window is one of the rules that fix the
// output.
constexpr uint32_t kWindow = 131070;
// Short matches only pay off close by: 3 bytes are worth a copy up to 1,024
// bytes back (a 2-byte copy), 4 bytes up to 16,384 back (a 3-byte copy);
// farther away it takes 5 bytes (a 4-byte copy).
constexpr uint32_t kNearDistance = 1024;
constexpr uint32_t kMidDistance = 16384;
// A run of 5 to 9 bytes may give way to a table match one byte shorter than
// the run; from 10 bytes on the run always wins.
constexpr int32_t kLongestYieldingRun = 9;

// --- The table of earlier positions ---------------------------------------
//
// The rules name 131,072 slots (17 bits of the hash), each holding the most
// recent examined position whose three bytes hash to it. The three bytes
// fold into 16 bits, so only 50,747 of those slots can ever be reached, and
// no two reachable ones share their low 16 bits (checked below). The table
// therefore keeps 65,536 slots, indexed by those low 16 bits: two triples
// meet in one of them exactly when they meet in one of the 131,072, and the
// table is half the size, 256 KiB, which leaves more of the second-level
// cache to the input. Every call must behave as if all
// slots started empty, but clearing 256 KiB for each call would cost more
// than compressing a small file. So a slot holds two things in 32 bits:
//
//  - bits 0 to 23, a tag: the position plus the call's base. Each call's
//    base lies beyond the tags of every earlier call by more than the
//    window, so a tag that an earlier call left behind is always too far
//    back to be used, exactly like an empty slot. The slots are really
//    cleared only when the tags of the coming call would not fit in 24 bits,
//    and every call of the longest length clears them.
//  - bits 24 to 31, a mark: bit 31 set for a slot in use, bits 30 to 24 the
//    low bits of the middle byte of the triple recorded there. A cleared
//    slot has no mark. The three bytes fold into 16 bits and those decide
//    the slot, so the slot and the middle byte nearly tell the whole
//    triple: a slot whose mark differs holds a different triple, or none,
//    and cannot give a match. Most lookups are settled this way without
//    reading the earlier input, which is the slowest part of a lookup.
//
// With the mark above the tag, one subtraction of the old slot value from
// the new one gives the distance when the marks agree, and a number far
// beyond the window when they do not (see RecordPosition).

constexpr int kSlotBits = 16;
constexpr uint32_t kSlotCount = uint32_t{1} << kSlotBits;
constexpr uint32_t kSlotMask = kSlotCount - 1;

// The hash of the 16-bit folded triple to the 17 bits of a slot, as the
// rules give it; the table keeps its low kSlotBits bits.
constexpr uint32_t kHashFactor = 0x9E5F;
constexpr uint32_t kFullSlotMask = 0x1FFFF;
constexpr uint32_t FullSlotOf(uint32_t folded) { return ((folded * kHashFactor) >> 4) & kFullSlotMask; }

// The kept slot bits are bits 4 to 19 of the product. Multiplying by the
// factor moved 12 bits up puts them at the top of a 32-bit result, where
// one shift takes them, while the bits above them fall out of the word: one
// step fewer on the way from a position to its slot than shifting and
// masking.
constexpr uint32_t kShiftedHashFactor = kHashFactor << 12;
constexpr uint32_t KeptSlotOfFold(uint32_t folded) { return (folded * kShiftedHashFactor) >> 16; }

// Whether two folded triples share a kept slot only when they share a full
// one, so that the kept slots meet the rules.
constexpr bool KeptSlotsTellFullSlotsApart() {
  constexpr uint32_t kNone = ~uint32_t{0};
  std::array<uint32_t, kSlotCount> fullSlotOfKept{};
  fullSlotOfKept.fill(kNone);
  for (uint32_t folded = 0; folded < 0x10000; ++folded) {
    const uint32_t full = FullSlotOf(folded);
    uint32_t& seen = fullSlotOfKept[full & kSlotMask];
    if (seen != kNone && seen != full) return false;
    seen = full;
  }
  return true;
}
static_assert(KeptSlotsTellFullSlotsApart());

// Whether KeptSlotOfFold gives the low bits of every full slot.
constexpr bool KeptSlotsAreLowBitsOfFullSlots() {
  for (uint32_t folded = 0; folded < 0x10000; ++folded) {
    if (KeptSlotOfFold(folded) != (FullSlotOf(folded) & kSlotMask)) return false;
  }
  return true;
}
static_assert(KeptSlotsAreLowBitsOfFullSlots());

constexpr int kTagBits = 24;
constexpr uint64_t kTagSpace = uint64_t{1} << kTagBits;
constexpr uint32_t kInUse = uint32_t{1} << 31;
// Between one call's last tag and the next call's base: more than the window.
constexpr uint64_t kCallGap = uint64_t{kWindow} + 1;

struct HashTable {
  uint32_t Slots[kSlotCount];  // mark and tag; all zero (unused) at first
  uint64_t NextBase;           // the base of the next call
};

// One table per thread, reused from call to call: obtaining it cannot fail,
// and no call sees another call's positions (see above).
thread_local HashTable ThreadTable{};

// The part of the table one call works with: the slots, and this call's
// base with the bit that marks a slot in use already set, so that adding a
// position gives both at once (base and position stay below that bit).
struct TableView {
  uint32_t* Slots;
  uint32_t InUseBase;
};

// Reserves the tags base .. base + length for one call, clearing the slots
// first when those tags would not fit.
TableView BeginCall(HashTable& table, int32_t length) {
  if (table.NextBase + static_cast<uint64_t>(length) > kTagSpace) {
    std::memset(table.Slots, 0, sizeof table.Slots);
    table.NextBase = 0;
  }
  const uint64_t base = table.NextBase;
  table.NextBase = base + static_cast<uint64_t>(length) + kCallGap;
  return TableView{table.Slots, kInUse | static_cast<uint32_t>(base)};
}

// The kept slot of the three bytes b0 b1 b2: fold them into 16 bits, spread
// the value over the 17 slot bits with a multiplicative hash, and keep the
// low 16 of them. The fold is written as three shifted bytes side by side,
// which the processor works out in fewer steps than the nested form.
inline uint32_t SlotOf(uint32_t b0, uint32_t b1, uint32_t b2) {
  return KeptSlotOfFold((b0 << 8) ^ (b1 << 4) ^ b2);
}

inline uint32_t SlotOf(const uint8_t* bytes) { return SlotOf(bytes[0], bytes[1], bytes[2]); }

// The three bytes at `p` as one number, for comparing triples.
inline uint32_t Triple(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}

// --- Word-wide comparison -------------------------------------------------

inline uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Most positions are examined with one 8-byte load of the input from there:
// it holds the triple to look up, the bytes that decide whether a run of
// five starts there, and the first bytes to compare with an earlier match.
// A loaded word keeps the bytes in memory order from its low end on a
// little-endian machine and from its high end otherwise.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The byte `i` places after the word's first one.
inline uint32_t ByteOf(uint64_t word, int i) {
  const int shift = kLittleEndian ? 8 * i : 56 - 8 * i;
  return static_cast<uint32_t>(word >> shift) & 0xFF;
}

// The slot of the triple that starts `i` bytes into the word.
inline uint32_t SlotOf(uint64_t word, int i) {
  return SlotOf(ByteOf(word, i), ByteOf(word, i + 1), ByteOf(word, i + 2));
}

// The bits of a word's first three, four and five bytes.
constexpr uint64_t kFirstThreeBytes = kLittleEndian ? 0xFFFFFFull : 0xFFFFFFull << 40;
constexpr uint64_t kFirstFourBytes = kLittleEndian ? 0xFFFFFFFFull : 0xFFFFFFFFull << 32;
constexpr uint64_t kFirstFiveBytes = kLittleEndian ? 0xFFFFFFFFFFull : 0xFFFFFFFFFFull << 24;

// Whether the word starts with five equal bytes: its first four bytes equal
// the four behind each of them.
inline bool RunOfFive(uint64_t word) {
  const uint64_t shifted = kLittleEndian ? word >> 8 : word << 8;
  const uint64_t firstFour = kLittleEndian ? 0xFFFFFFFFull : 0xFFFFFFFFull << 32;
  return ((word ^ shifted) & firstFour) == 0;
}

// The number of equal bytes at the front of two words loaded from memory
// (which must differ): the lowest differing byte sits at the low end of the
// word on a little-endian machine and at the high end otherwise.
inline int32_t EqualLeadingBytes(uint64_t difference) {
  if constexpr (kLittleEndian) {
    return std::countr_zero(difference) / 8;
  } else {
    return std::countl_zero(difference) / 8;
  }
}

// How many leading bytes of `a` and `b` are equal, looking at no more than
// `limit` bytes of each. Compares eight bytes at a time while eight remain
// within the limit, then byte by byte, so nothing past `limit` is read. The
// two stretches may overlap.
inline int32_t CountEqual(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t count = 0;
  while (count + 8 <= limit) {
    const uint64_t difference = Load64(a + count) ^ Load64(b + count);
    if (difference != 0) return count + EqualLeadingBytes(difference);
    count += 8;
  }
  while (count < limit && a[count] == b[count]) ++count;
  return count;
}

// The run at `pos`: how many bytes from `pos` on equal the byte at `pos`,
// that byte included, up to kMaxRun and never past the input. Each byte of
// the run equals its successor, so this is the equal stretch of the input
// and the input one byte further on.
inline int32_t RunLength(const uint8_t* input, int32_t pos, int32_t length) {
  const int32_t limit = std::min(kMaxRun - 1, length - pos - 1);
  // The bytes behind `pos` are compared eight at a time with eight copies of
  // the run's byte, which takes one load per eight bytes.
  const uint8_t* from = input + pos + 1;
  const uint64_t pattern = uint64_t{input[pos]} * 0x0101010101010101ull;
  int32_t count = 0;
  while (count + 8 <= limit) {
    const uint64_t difference = Load64(from + count) ^ pattern;
    if (difference != 0) return 1 + count + EqualLeadingBytes(difference);
    count += 8;
  }
  while (count < limit && from[count] == input[pos]) ++count;
  return 1 + count;
}

// Whether the run at `pos` is at least five bytes long, which decides
// between the two branches of the scan. Needs five bytes left.
inline bool RunOfFiveAt(const uint8_t* input, int32_t pos) {
  // Bytes pos..pos+3 equal bytes pos+1..pos+4: five equal bytes.
  return Load32(input + pos) == Load32(input + pos + 1);
}

// --- Finding a match ------------------------------------------------------
//
// FindMatch looks up the slot of the three bytes at Pos and judges the
// position found there; it records Pos in the slot whatever the outcome. It
// returns whether the match is worth a copy; MatchLen and MatchPos are set
// only then. It comes in two shapes with the same outcome: one for the
// positions from which eight input bytes can be loaded, and a plain one for
// the last few positions of the input.

// Records Pos, whose triple has the middle byte `middle`, in its slot and
// returns how far back the slot's previous position lies. A slot that was
// unused, or held a triple with another middle byte, gives a distance beyond
// the window, and so does a tag left by an earlier call: the window test
// alone turns all of them away.
inline uint32_t RecordPosition(TableView table, uint32_t slot, int32_t Pos, uint32_t middle) {
  uint32_t& entry = table.Slots[slot];
  const uint32_t previous = entry;
  // The tag with bit 31 set, and the middle byte's low bits: bit 31 is set
  // whatever that byte holds, so the byte (0 to FF) goes in whole.
  const uint32_t current = (table.InUseBase + static_cast<uint32_t>(Pos)) | (middle << kTagBits);
  entry = current;  // the slot keeps only the most recent position
  // Tags never shrink from one slot value to the next: within a call they
  // grow, an earlier call's are smaller, and a cleared slot's is zero. So
  // with equal marks the difference is the distance, and with differing
  // marks it carries a nonzero difference of marks in its top byte: far
  // beyond the window.
  return current - previous;
}

// Whether a match of `len` bytes from `distance` back is worth a copy: the
// farther back, the longer it must be (3 bytes up to 1,024 back, 4 up to
// 16,384, else 5). Counted rather than branched, as the outcome is hard to
// foresee.
inline bool WorthACopy(int32_t len, uint32_t distance) {
  const int32_t needed = 3 + static_cast<int32_t>(distance > kNearDistance) +
                         static_cast<int32_t>(distance > kMidDistance);
  return len >= needed;
}

inline bool Accept(int32_t len, uint32_t distance, int32_t Pos, int32_t& MatchLen,
                   int32_t& MatchPos) {
  if (!WorthACopy(len, distance)) return false;
  MatchLen = len;
  MatchPos = Pos - static_cast<int32_t>(distance);
  return true;
}

// The second half of FindMatch at a position from which eight bytes can be
// loaded (Pos + 8 <= Length), once Pos is recorded and its slot named an
// earlier position `distance` back, inside the window and with the same
// mark; `word` holds the eight bytes at Pos.
inline bool JudgeCandidate(const uint8_t* Input, int32_t Pos, int32_t Length, uint64_t word,
                           uint32_t distance, int32_t& MatchLen, int32_t& MatchPos) {
  // The mark is not the whole triple, so the earlier bytes are compared:
  // every kind of match needs three equal ones. The earlier position lies
  // at least one byte back, so its eight bytes are inside the input too.
  const uint8_t* here = Input + Pos;
  const uint8_t* earlier = here - distance;
  const uint64_t difference = Load64(earlier) ^ word;
  if ((difference & kFirstThreeBytes) != 0) return false;
  // Farther than 1,024 bytes back a match needs four or five equal bytes,
  // which the loaded words already tell (those bytes of the difference are
  // zero), and most such candidates fall short: they are turned away here,
  // before the match is extended. The test on the distance comes first
  // because the distance is known as soon as the slot is read, well before
  // the comparison: a nearby candidate whose three bytes agree is always
  // worth a copy, and the processor can go on with it without waiting for
  // the count of equal bytes.
  if (distance > kNearDistance &&
      (difference & (distance > kMidDistance ? kFirstFiveBytes : kFirstFourBytes)) != 0) {
    return false;
  }

  // The match is worth a copy by now: three equal bytes nearby, or the four
  // or five that the test above asked for farther back. Extend it as far as
  // the bytes agree, up to the longest copy and never past the end of the
  // input. The stretches may overlap: a match can run into the bytes it is
  // matched with. The loaded words already tell the first eight bytes.
  const int32_t limit = std::min(kMaxMatchLen, Length - Pos);
  MatchLen = difference != 0 ? EqualLeadingBytes(difference)
                             : 8 + CountEqual(earlier + 8, here + 8, limit - 8);
  MatchPos = Pos - static_cast<int32_t>(distance);
  return true;
}

// Records the position whose eight bytes `word` holds and returns how far
// back its slot's previous position lies (see RecordPosition).
inline uint32_t RecordWord(TableView table, int32_t Pos, uint64_t word) {
  return RecordPosition(table, SlotOf(word, 0), Pos, ByteOf(word, 1));
}

// FindMatch at a position from which eight bytes can be loaded; `word` holds
// those eight bytes.
inline bool FindMatch(const uint8_t* Input, int32_t Pos, int32_t Length, uint64_t word,
                      TableView table, int32_t& MatchLen, int32_t& MatchPos) {
  const uint32_t distance = RecordWord(table, Pos, word);
  // Far back, unused, or another triple by its mark: no match.
  if (distance > kWindow) return false;
  return JudgeCandidate(Input, Pos, Length, word, distance, MatchLen, MatchPos);
}

// Most examined positions start no run and find nothing worth a copy in the
// table: their byte just stays pending. This loop passes over such positions
// with the least work, from Pos on while eight bytes can be loaded. It stops
// at the first position that starts a run of five (not yet recorded; the
// caller examines it whole) or whose slot offers a match worth a copy
// (recorded; MatchLen and MatchPos set), leaving its eight bytes in `word`;
// or it stops when the positions left are too few.
enum class Halt { kRun, kMatch, kNearEnd };

// How many positions ahead PassLiterals asks for a slot.
constexpr int32_t kLookAhead = 16;

// Keeps the compiler from moving the work behind `value` past the code that
// follows: a value worked out early for the next position would otherwise
// be worked out only on the path that needs it, after the decisions that
// come first.
inline void WorkOutHere(uint32_t& value) { asm volatile("" : "+r"(value)); }

// One position of PassLiterals, whose slot is `slot`: true when the pass
// stops there.
inline bool StopsThePass(const uint8_t* Input, int32_t Pos, int32_t Length, TableView table,
                         uint64_t word, uint32_t slot, Halt& halt, int32_t& MatchLen,
                         int32_t& MatchPos) {
  if (RunOfFive(word)) {
    halt = Halt::kRun;
    return true;
  }
  const uint32_t distance = RecordPosition(table, slot, Pos, ByteOf(word, 1));
  if (distance <= kWindow &&
      JudgeCandidate(Input, Pos, Length, word, distance, MatchLen, MatchPos)) {
    halt = Halt::kMatch;
    return true;
  }
  return false;
}

inline Halt PassLiterals(const uint8_t* Input, int32_t& Pos, int32_t Length, int32_t lastWordPos,
                         TableView table, uint64_t& word, int32_t& MatchLen, int32_t& MatchPos) {
  // The table is larger than the fastest cache, and each slot is read only
  // after the decision on the position before: after a wrong guess the
  // processor starts over with the slot read. Asking early for the slot of
  // a position a little further on has it at hand by then. The slot asked
  // for is kept, so a long pass works out each slot once: its first
  // kLookAhead positions work out their own, the others find theirs in
  // `ahead` (indexed by position modulo kLookAhead).
  uint32_t ahead[kLookAhead];
  const int32_t lastAheadPos = lastWordPos - kLookAhead;
  const int32_t firstKept = Pos + kLookAhead;
  Halt halt = Halt::kNearEnd;
  // Most passes end within their first kLookAhead positions, so there
  // each position's slot is worked out one position early, before the
  // decision on the position before it: when the processor guessed that
  // decision wrong and starts over behind it, the slot is already known.
  uint32_t slot = SlotOf(Input + Pos);
  for (; Pos <= lastAheadPos && Pos < firstKept; ++Pos) {
    word = Load64(Input + Pos);
    uint32_t following = SlotOf(Input + Pos + 1);
    WorkOutHere(following);
    const uint32_t next = SlotOf(Input + Pos + kLookAhead);
    __builtin_prefetch(&table.Slots[next]);
    ahead[Pos % kLookAhead] = next;
    if (StopsThePass(Input, Pos, Length, table, word, slot, halt, MatchLen, MatchPos)) {
      return halt;
    }
    slot = following;
  }
  for (; Pos <= lastAheadPos; ++Pos) {
    word = Load64(Input + Pos);
    const uint32_t next = SlotOf(Input + Pos + kLookAhead);
    __builtin_prefetch(&table.Slots[next]);
    const uint32_t early = ahead[Pos % kLookAhead];
    ahead[Pos % kLookAhead] = next;
    if (StopsThePass(Input, Pos, Length, table, word, early, halt, MatchLen, MatchPos)) {
      return halt;
    }
  }
  for (; Pos <= lastWordPos; ++Pos) {
    word = Load64(Input + Pos);
    if (StopsThePass(Input, Pos, Length, table, word, SlotOf(word, 0), halt, MatchLen, MatchPos)) {
      return halt;
    }
  }
  return Halt::kNearEnd;
}

// FindMatch anywhere, one byte at a time; used for the last positions.
inline bool FindMatch(const uint8_t* Input, int32_t Pos, int32_t Length, TableView table,
                      int32_t& MatchLen, int32_t& MatchPos) {
  // Fewer than three bytes left: no match can begin here. Only the last two
  // positions are like this and none is examined after them.
  if (Pos + 3 > Length) return false;

  const uint8_t* here = Input + Pos;
  const uint32_t distance = RecordPosition(table, SlotOf(here), Pos, here[1]);
  if (distance > kWindow) return false;
  const uint8_t* earlier = here - distance;
  if (Triple(earlier) != Triple(here)) return false;
  const int32_t limit = std::min(kMaxMatchLen, Length - Pos);
  const int32_t len = 3 + CountEqual(earlier + 3, here + 3, limit - 3);
  return Accept(len, distance, Pos, MatchLen, MatchPos);
}

// --- Writing commands -----------------------------------------------------

inline void CopyBytes(uint8_t* to, const uint8_t* from, int32_t count) {
  // The guard keeps a null input of length 0 away from memcpy.
  if (count > 0) std::memcpy(to, from, static_cast<size_t>(count));
}

// The 0 to 3 literals that a copy or the end command carries; cheaper one by
// one than through a call.
inline void CopyCarried(uint8_t* to, const uint8_t* from, int32_t count) {
  if (count > 0) to[0] = from[0];
  if (count > 1) to[1] = from[1];
  if (count > 2) to[2] = from[2];
}

// Writes `count` pending literals from LiteralStart in literal blocks: full
// blocks of 112 while more than 112 remain, then one block of the largest
// multiple of four left. Returns the 0 to 3 literals that remain; the next
// copy or the end command carries those.
inline int32_t WriteLiteralBlocks(const uint8_t* Input, uint8_t* Output, int32_t& LiteralStart,
                                  int32_t count, int32_t& OutputPos) {
  while (count > kMaxBlockLiterals) {
    Output[OutputPos++] = kLiteralBlockBase + (kMaxBlockLiterals / 4 - 1);
    CopyBytes(Output + OutputPos, Input + LiteralStart, kMaxBlockLiterals);
    OutputPos += kMaxBlockLiterals;
    LiteralStart += kMaxBlockLiterals;
    count -= kMaxBlockLiterals;
  }
  if (count > 3) {
    const int32_t block = count & ~3;
    Output[OutputPos++] = static_cast<uint8_t>(kLiteralBlockBase + (block / 4 - 1));
    CopyBytes(Output + OutputPos, Input + LiteralStart, block);
    OutputPos += block;
    LiteralStart += block;
    count &= 3;
  }
  return count;
}

// Writes the LiteralCount pending literals from LiteralStart, then one copy of
// MatchLen bytes from Pos - MatchPos bytes back, in the shortest form that
// holds it, carrying the last 0 to 3 literals. Advances LiteralStart past the
// literals and OutputPos past every byte written.
inline void EmitCommand(const uint8_t* Input, uint8_t* Output, int32_t MatchPos, int32_t Pos,
                        int32_t MatchLen, int32_t& LiteralStart, int32_t LiteralCount,
                        int32_t& OutputPos) {
  const int32_t carried = WriteLiteralBlocks(Input, Output, LiteralStart, LiteralCount, OutputPos);
  const uint32_t n = static_cast<uint32_t>(carried);
  const uint32_t d = static_cast<uint32_t>(Pos - MatchPos - 1);  // distance minus one
  const uint32_t l = static_cast<uint32_t>(MatchLen);
  uint8_t* out = Output + OutputPos;

  if (d <= 1023 && l <= 10) {
    // 0DDLLLNN DDDDDDDD
    out[0] = static_cast<uint8_t>(((d >> 8) << 5) | ((l - 3) << 2) | n);
    out[1] = static_cast<uint8_t>(d);
    OutputPos += 2;
  } else if (d <= 16383 && l <= 67) {
    // 10LLLLLL NNDDDDDD DDDDDDDD
    out[0] = static_cast<uint8_t>(0x80 | (l - 4));
    out[1] = static_cast<uint8_t>((n << 6) | (d >> 8));
    out[2] = static_cast<uint8_t>(d);
    OutputPos += 3;
  } else {
    // 110DLLNN DDDDDDDD DDDDDDDD LLLLLLLL; bit 4 holds bit 16 of the
    // distance, bits 3 and 2 bits 9 and 8 of the length minus five.
    const uint32_t extra = l - 5;
    out[0] = static_cast<uint8_t>(0xC0 | ((d >> 16) << 4) | ((extra >> 8) << 2) | n);
    out[1] = static_cast<uint8_t>(d >> 8);
    out[2] = static_cast<uint8_t>(d);
    out[3] = static_cast<uint8_t>(extra);
    OutputPos += 4;
  }

  CopyCarried(Output + OutputPos, Input + LiteralStart, carried);
  OutputPos += carried;
  LiteralStart += carried;
}

// --- Writing commands with slack ------------------------------------------
//
// Far from the end of the input the stream is sure to go on for a while
// behind every command, so a command can be written with fixed-size stores
// that run a few bytes past its end: the bytes that follow overwrite the
// excess before the call returns. That spares the branches on the sizes of
// the command, its literal block and its carried literals, which the data
// make hard to foresee.
//
// EmitCommandWithSlack writes at most kSlack bytes past the new end of the
// stream. Whatever input is left behind the copy still has to be described,
// and no stream byte stands for more than 257 input bytes (a 4-byte copy of
// 1,028). So with at least kSlackMargin input bytes left behind it, at least
// kSlack more stream bytes follow the command; they overwrite the excess,
// and nothing past the finished stream is touched.
constexpr int32_t kSlack = 16;
constexpr int32_t kSlackMargin = 4096;
static_assert(kSlackMargin > (kSlack - 1) * 257);

inline void Store32(uint8_t* to, uint32_t value) { std::memcpy(to, &value, sizeof value); }

// Four bytes given in stream order (first in the low byte) as a number whose
// store puts them in that order.
inline uint32_t InStreamOrder(uint32_t value) {
  if constexpr (kLittleEndian) {
    return value;
  } else {
    return (value << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) | (value >> 24);
  }
}

// Copies `count` bytes in whole steps of 16, so up to 15 bytes past `count`.
inline void CopyInSixteens(uint8_t* to, const uint8_t* from, int32_t count) {
  int32_t done = 0;
  do {
    std::memcpy(to + done, from + done, 16);
    done += 16;
  } while (done < count);
}

// The same command as EmitCommand, for a copy that leaves at least
// kSlackMargin input bytes behind it. The bytes written are the same; only
// the stores differ.
inline void EmitCommandWithSlack(const uint8_t* Input, uint8_t* Output, int32_t MatchPos,
                                 int32_t Pos, int32_t MatchLen, int32_t& LiteralStart,
                                 int32_t LiteralCount, int32_t& OutputPos) {
  const uint8_t* literals = Input + LiteralStart;
  uint8_t* out = Output + OutputPos;
  int32_t count = LiteralCount;
  while (count > kMaxBlockLiterals) {
    *out++ = kLiteralBlockBase + (kMaxBlockLiterals / 4 - 1);
    std::memcpy(out, literals, kMaxBlockLiterals);
    out += kMaxBlockLiterals;
    literals += kMaxBlockLiterals;
    count -= kMaxBlockLiterals;
  }
  // The last block, of the largest multiple of four: written even when it
  // is empty, then passed over, so the next stores overwrite it.
  const int32_t block = count & ~3;
  const int32_t carried = count & 3;
  out[0] = static_cast<uint8_t>(kLiteralBlockBase + (block / 4 - 1));
  CopyInSixteens(out + 1, literals, block);
  out += block > 0 ? block + 1 : 0;
  literals += block;

  // All three forms are made and the shortest that holds the copy is kept.
  const uint32_t n = static_cast<uint32_t>(carried);
  const uint32_t d = static_cast<uint32_t>(Pos - MatchPos - 1);  // distance minus one
  const uint32_t l = static_cast<uint32_t>(MatchLen);
  const uint32_t extra = l - 5;
  // 0DDLLLNN DDDDDDDD
  const uint32_t two = (((d >> 8) << 5) | ((l - 3) << 2) | n) | ((d & 0xFF) << 8);
  // 10LLLLLL NNDDDDDD DDDDDDDD
  const uint32_t three = (0x80 | (l - 4)) | (((n << 6) | (d >> 8)) << 8) | ((d & 0xFF) << 16);
  // 110DLLNN DDDDDDDD DDDDDDDD LLLLLLLL
  const uint32_t four = (0xC0 | ((d >> 16) << 4) | ((extra >> 8) << 2) | n) |
                        (((d >> 8) & 0xFF) << 8) | ((d & 0xFF) << 16) | ((extra & 0xFF) << 24);
  const bool fitsTwo = d <= 1023 && l <= 10;
  const bool fitsThree = d <= 16383 && l <= 67;
  const uint32_t command = fitsTwo ? two : fitsThree ? three : four;
  const int32_t size = fitsTwo ? 2 : fitsThree ? 3 : 4;
  Store32(out, InStreamOrder(command));
  out += size;

  std::memcpy(out, literals, 4);  // the carried literals and up to 4 more
  out += carried;
  literals += carried;

  LiteralStart = static_cast<int32_t>(literals - Input);
  OutputPos = static_cast<int32_t>(out - Output);
}

// EmitCommand, with slack wherever the input left behind the copy allows it.
inline void WriteCommand(const uint8_t* Input, uint8_t* Output, int32_t MatchPos, int32_t Pos,
                         int32_t MatchLen, int32_t& LiteralStart, int32_t LiteralCount,
                         int32_t& OutputPos, int32_t slackEnd) {
  if (Pos + MatchLen <= slackEnd) {
    EmitCommandWithSlack(Input, Output, MatchPos, Pos, MatchLen, LiteralStart, LiteralCount,
                         OutputPos);
  } else {
    EmitCommand(Input, Output, MatchPos, Pos, MatchLen, LiteralStart, LiteralCount, OutputPos);
  }
}

// The remaining literals, in blocks, and the end command carrying the last
// 0 to 3 of them.
void WriteTail(const uint8_t* Input, uint8_t* Output, int32_t Length, int32_t& LiteralStart,
               int32_t& OutputPos) {
  const int32_t carried =
      WriteLiteralBlocks(Input, Output, LiteralStart, Length - LiteralStart, OutputPos);
  Output[OutputPos++] = static_cast<uint8_t>(kEndCommandBase + carried);
  CopyCarried(Output + OutputPos, Input + LiteralStart, carried);
  OutputPos += carried;
  LiteralStart += carried;
}

void WriteHeader(uint8_t* Output, int32_t Length) {
  Output[0] = 0x10;
  Output[1] = 0xFB;
  Output[2] = static_cast<uint8_t>(Length >> 16);
  Output[3] = static_cast<uint8_t>(Length >> 8);
  Output[4] = static_cast<uint8_t>(Length);
}

}  // namespace

int32_t CompressBuffer(const uint8_t* Input, uint8_t* Output, int32_t Length) {
  // The header holds 24 bits of length; a longer input has no stream.
  if (Length < 0 || Length > kMaxCompressLength) return -1;

  const TableView table = BeginCall(ThreadTable, Length);
  int32_t LiteralStart = 0;
  int32_t OutputPos = kHeaderSize;
  int32_t Pos = 0;
  int32_t MatchLen = 0;
  int32_t MatchPos = 0;

  // The scan stops as soon as the bytes written so far (header included, the
  // pending literals not) outnumber the whole input; from then on everything
  // left goes out as literals. An input shorter than the header is therefore
  // never scanned.
  const int32_t lastWordPos = Length - 8;  // the last position with eight bytes from it
  // Copies that end at or before this position leave enough input behind
  // them to be written with slack.
  const int32_t slackEnd = Length - kSlackMargin;
  while (Pos < Length && OutputPos <= Length) {
    // Whether a run of five or more starts here, and the table's verdict;
    // the position goes through the table either way. Positions that give
    // neither are passed over in bulk while they can be read a word at a
    // time; the last few go one by one.
    bool longRun;
    bool found;
    if (Pos <= lastWordPos) {
      uint64_t word;
      const Halt halt =
          PassLiterals(Input, Pos, Length, lastWordPos, table, word, MatchLen, MatchPos);
      if (halt == Halt::kNearEnd) continue;
      longRun = halt == Halt::kRun;
      found = !longRun || FindMatch(Input, Pos, Length, word, table, MatchLen, MatchPos);
    } else {
      longRun = Pos + 5 <= Length && RunOfFiveAt(Input, Pos);
      found = FindMatch(Input, Pos, Length, table, MatchLen, MatchPos);
    }

    if (longRun) {
      const int32_t run = RunLength(Input, Pos, Length);
      if (found && Pos - MatchPos <= static_cast<int32_t>(kNearDistance) &&
          run <= kLongestYieldingRun && MatchLen == run - 1) {
        // A nearby match exactly one byte shorter than a short run is
        // written instead of the run; the run's last byte stays pending.
        WriteCommand(Input, Output, MatchPos, Pos, MatchLen, LiteralStart, Pos - LiteralStart,
                     OutputPos, slackEnd);
        LiteralStart = Pos + MatchLen;
        Pos += MatchLen + 1;
      } else {
        // The run: its first byte as a literal (with the pending ones), the
        // rest as a copy of distance 1 from the position behind it. The
        // scan resumes right behind the run.
        WriteCommand(Input, Output, Pos, Pos + 1, run - 1, LiteralStart, Pos + 1 - LiteralStart,
                     OutputPos, slackEnd);
        LiteralStart = Pos + run;
        Pos += run;
      }
    } else if (found) {
      // No run worth a copy: take the table's match. The byte right behind
      // the copied bytes is not examined; it stays pending as a literal.
      WriteCommand(Input, Output, MatchPos, Pos, MatchLen, LiteralStart, Pos - LiteralStart,
                   OutputPos, slackEnd);
      LiteralStart = Pos + MatchLen;
      Pos += MatchLen + 1;
    } else {
      ++Pos;  // the byte stays pending
    }
  }

  WriteTail(Input, Output, Length, LiteralStart, OutputPos);
  WriteHeader(Output, Length);
  return OutputPos;
}

ByteBuffer CompressToStream(std::span<const uint8_t> data, CompressionLevel level) {
  ByteBuffer stream(MaxCompressedLength(data.size()));
  const auto size = static_cast<int32_t>(data.size());
  const int32_t length = level == CompressionLevel::kBest ? CompressBufferBest(data.data(), stream.data(), size)
                                                          : CompressBuffer(data.data(), stream.data(), size);
  stream.resize(static_cast<size_t>(length));
  return stream;
}

void LeaveTagsForTest(int32_t count) {
  const int64_t left = std::clamp<int64_t>(count, 0, static_cast<int64_t>(kTagSpace));
  ThreadTable.NextBase = kTagSpace - static_cast<uint64_t>(left);
}

}  // namespace quorvel
