// Per-source values of the measurements: for each measurement (grid point,
// data set) the sources it carries, ascending, with one float each. Only the
// entries written are held, so memory grows with the entries read, not with
// sources x grid points x data sets. A source a measurement does not carry
// reads as 0; a carried entry may hold 0 too (a rescaling can make it so), and
// every user treats a 0 value like an absent entry.
//
// The source lists are shared: measurements with the same list (typically the
// rows of one file) point to one copy of it, and each holds only its values.
// The index from (grid point, data set) to a measurement's entries takes 4
// bytes per grid point of each data set, as each per-measurement float table does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run/huge_pages.hpp"

namespace corvane {

class SourceTable {
 public:
  using Extent = std::array<int, 3>;  // sources, grid points, data sets

  SourceTable() = default;
  explicit SourceTable(Extent room) : room_(room) {}

  // The sizes the run may address; the table holds only the entries written,
  // whatever the room.
  int extent(int dim) const { return room_[static_cast<std::size_t>(dim)]; }
  void growTo(Extent room);

  // One element, written through set: table(j, pt, ds) = value.
  class Element {
   public:
    Element(SourceTable& table, int j, int pt, int ds) : table_(table), j_(j), pt_(pt), ds_(ds) {}
    operator float() const { return std::as_const(table_)(j_, pt_, ds_); }
    Element& operator=(float value) {
      table_.set(j_, pt_, ds_, value);
      return *this;
    }
    Element& operator=(const Element& other) { return *this = static_cast<float>(other); }

   private:
    SourceTable& table_;
    int j_, pt_, ds_;
  };

  // The value of source j (1-based) at grid point pt of data set ds; 0 when
  // the measurement does not carry the source.
  float operator()(int j, int pt, int ds) const;
  Element operator()(int j, int pt, int ds) { return Element(*this, j, pt, ds); }

  // The sources that (pt, ds) carries, ascending, and their values, index by
  // index; both empty for a measurement that carries none. Values may be
  // changed in place; the spans stay valid until the next set or assign.
  std::span<const int> sources(int pt, int ds) const;
  std::span<const float> values(int pt, int ds) const;
  std::span<float> values(int pt, int ds);

  // Writes one value; a 0 for a source the measurement does not carry adds nothing.
  void set(int j, int pt, int ds, float value);

  // Replaces the entries of (pt, ds) by sources[i] = values[i]. Zero values
  // are left out; of a source named twice the last value stays.
  void assign(int pt, int ds, std::span<const int> sources, std::span<const float> values);

  // The table's number for a list of sources, ascending and each once, for
  // the assign below that takes it (the rows of one file, which all carry
  // the file's list, are then not compared with it row by row); 0 for an
  // empty list or one of another form. The number stays valid until clear.
  std::uint32_t listOf(std::span<const int> sources);
  // assign(pt, ds, the sources of `list`, values), for a list from listOf.
  void assign(int pt, int ds, std::uint32_t list, std::span<const float> values);

  // Forgets every entry.
  void clear();

  // Room for the index of this many measurements, taken before they are
  // written; a hint only (more still fit, and room that cannot be had is
  // left to growth).
  void reserve(std::size_t measurements);

  std::size_t entryCount() const;  // values held (those of measurements written over included)
  std::size_t bytes() const;       // memory held by the table, about

 private:
  struct Row {
    float* values = nullptr;    // in one of chunks_
    std::uint32_t pattern = 0;  // its source list
    std::uint32_t capacity = 0;
  };
  struct Pattern {
    std::size_t first = 0;  // its sources in patternSources_
    std::uint32_t count = 0;
  };

  const Row* find(int pt, int ds) const;
  Row& rowFor(int pt, int ds);
  std::uint32_t intern(std::span<const int> sources);
  std::span<const int> patternSources(std::uint32_t pattern) const;
  void place(Row& row, std::uint32_t pattern, std::span<const float> values);

  Extent room_{};
  // rowOf_[ds-1][pt-1]: 1 + index of the row in rows_, or 0.
  std::vector<std::vector<std::uint32_t>> rowOf_;
  std::vector<Row, HugePageAllocator<Row>> rows_;  // 16 bytes a measurement
  // Values in chunks that never move (a growing array would copy them all
  // each time it grows); a row that outgrows its place moves to a new one.
  struct Release {
    void operator()(float* values) const;
  };
  using Chunk = std::unique_ptr<float[], Release>;
  static Chunk newChunk(std::size_t values);
  std::vector<Chunk> chunks_;
  std::size_t lastChunk_ = 0;    // values of the last chunk
  std::size_t chunkFree_ = 0;    // values left at its end
  std::size_t valuesHeld_ = 0;   // values placed
  std::size_t chunkValues_ = 0;  // values of all chunks
  std::vector<int> scratchSources_;
  std::vector<int> scratchList_;
  std::vector<float> scratchValues_;
  std::vector<std::size_t> scratchOrder_;
  std::vector<Pattern> patterns_{Pattern{}};  // pattern 0: no source
  std::vector<int> patternSources_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> patternOfHash_;
  std::uint32_t lastPattern_ = 0;  // rows of one file share a list: tried first
};

}  // namespace corvane
