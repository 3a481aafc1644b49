/*
 * Reads how large the shared tables are and grows them so that tables with a common index have
 * room for the same range. growStore first takes the larger of each requested size and the present
 * extents, then hands that one value to the tables using the index. A Table that grows is
 * reallocated, so pointers and views into its data must be taken again afterwards.
 */
#include "run/store.hpp"

#include <algorithm>

namespace corvane {
namespace {

template <class T>
void grow1(Table1<T>& t, int n) {
  t.growTo({n});
}

}  // namespace

StoreSizes storeRoom(const Store& store) {
  StoreSizes room;
  room.points = store.cf2.F2EXP.extent(0);
  room.dataSets = store.cf2.F2EXP.extent(1);
  room.sources = store.cf2.SYSEXP.extent(0);
  room.reactions = store.cf2i.RLIST.extent(0);
  room.experiments = store.cf2i.NSYST.extent(0);
  room.parameters = store.cf2out.AVE.extent(0);
  return room;
}

void growStore(Store& store, const StoreSizes& sizes) {
  Cf2i& i = store.cf2i;
  Cf2& f = store.cf2;
  const StoreSizes room = storeRoom(store);
  const int pt = std::max(sizes.points, room.points);
  const int ds = std::max(sizes.dataSets, room.dataSets);
  const int sy = std::max({sizes.sources, room.sources, i.ISYSREA.extent(0)});
  const int re = std::max({sizes.reactions, room.reactions, i.YMAXAVE.extent(0), i.RPOLAR.extent(0)});
  const int ex = std::max({sizes.experiments, room.experiments, store.cn.EXPNAME.extent(0)});
  const int np = std::max(sizes.parameters, room.parameters);

  grow1(i.NSYST, ex);
  grow1(store.cn.EXPNAME, ex);
  grow1(i.IREASET, ds);
  grow1(i.IREAF2, pt);
  grow1(i.RLIST, re);
  grow1(i.NF2REA, re);
  grow1(i.NSYSREA, re);
  i.ISYSREA.growTo({sy, re});
  grow1(i.RPOLAR, re);
  // Read before the growth, because the loop below may set only the new entries: going from 10 to
  // 12 writes 11 and 12 and keeps 1 to 10.
  const int ymaxaveBefore = i.YMAXAVE.extent(0);
  grow1(i.YMAXAVE, re);
  for (int r = ymaxaveBefore + 1; r <= re; ++r) i.YMAXAVE(r) = 1.0f;

  for (Table1<float>* t : {&f.XF2, &f.Q2F2, &f.YF2, &f.YMAXF2}) grow1(*t, pt);
  grow1(f.NMEASF2, pt);
  for (Table2<float>* t : {&f.F2EXP, &f.TOTUCEXP, &f.TOTUCORIG, &f.FLCOEXP, &f.F3COEXP, &f.STAEXP, &f.UNCEXP,
                           &f.STAORIG}) {
    t->growTo({pt, ds});
  }
  f.SYSEXP.growTo({sy, pt, ds});
  f.SYSORIG.growTo({sy, pt, ds});

  Cf2out& o = store.cf2out;
  for (Table1<float>* t : {&o.AVE, &o.ETOT, &o.EUNC, &o.ESTAT, &o.ECOR}) grow1(*t, np);
  grow1(o.SHIFT, sy);
  grow1(store.cf2outd.SHIFTERR, sy);
  grow1(store.cn.SYSNAM, sy);
  store.cstat.RELATIVE.growTo({sy + 1});
  grow1(store.input.SYSCOR, sy);
  // Rounded up to cover an odd count: 151 sources give 76 pairs.
  grow1(store.input.SYSCORRHO, (sy + 1) / 2);
}

}  // namespace corvane
