#include "corla2/idc/cemd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pmlib/cbs_numeric.h"

namespace {

// Balanced weights are kept below 2^39, so that w x 10,000,000 (the re-routing's
// first bar) and the sum of cost x flow over 32 x 32 moves stay inside 64 bits. A
// 32-bit weight only gets there through an absurd area ratio, and then the result
// saturates anyway.
constexpr int64_t kMaxBalancedWeight = int64_t{1} << 39;
constexpr int kMoveListSize = 20;
constexpr int64_t kMoveListBar = 400;
constexpr int64_t kFirstBest = 10000000;
constexpr int32_t kMaxCost = 1249;  // isqrt(8 x 3 x 255^2)

struct Side {
  int32_t width;
  int32_t height;
  int32_t count;
  int32_t l[kCemdMaxColors];
  int32_t a[kCemdMaxColors];
  int32_t b[kCemdMaxColors];
  int64_t weight[kCemdMaxColors];
};

// One pair of colours and the transport cost between them.
struct Problem {
  Side s1;
  Side s2;
  int32_t cost[kCemdMaxColors][kCemdMaxColors];
  int32_t keys[kCemdMaxColors * kCemdMaxColors];  // cost << 16 | i << 8 | j, ascending
  int32_t keyCount;
  int64_t area;  // the larger side's width x height: the result's divisor
};

struct Move {
  int64_t cost;
  int64_t flow;
  int i;
  int j;
};

bool LoadSide(int32_t width, int32_t height, int32_t count, const _colhist_s* entries, Side* side) {
  if (width <= 0 || height <= 0 || count <= 0 || count > kCemdMaxColors || entries == nullptr) return false;
  side->width = width;
  side->height = height;
  side->count = count;
  for (int32_t k = 0; k < count; ++k) {
    if (entries[k].count > 0x7FFFFFFFu) return false;
    const uint32_t colour = entries[k].color;
    side->l[k] = static_cast<int32_t>((colour >> 16) & 0xFF);
    side->a[k] = static_cast<int32_t>((colour >> 8) & 0xFF);
    side->b[k] = static_cast<int32_t>(colour & 0xFF);
    side->weight[k] = entries[k].count;
  }
  return true;
}

void ScaleWeights(Side* side, double ratio) {
  for (int32_t k = 0; k < side->count; ++k) {
    double w = static_cast<double>(side->weight[k]) * ratio;
    side->weight[k] = w >= static_cast<double>(kMaxBalancedWeight) ? kMaxBalancedWeight : static_cast<int64_t>(w);
  }
}

// floor(sqrt(n)), as isqrt gives it, from the hardware square root: a double holds n
// exactly and its root is off by at most one, which the two corrections take back.
int32_t FloorSqrt(int32_t n) {
  int32_t r = static_cast<int32_t>(std::sqrt(static_cast<double>(n)));
  while (r > 0 && r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

int32_t Cost(const Side& s1, int i, const Side& s2, int j) {
  const int32_t dl = s1.l[i] - s2.l[j];
  const int32_t da = s1.a[i] - s2.a[j];
  const int32_t db = s1.b[i] - s2.b[j];
  return FloorSqrt(8 * (dl * dl + da * da + db * db));  // at most 8 x 3 x 255^2
}

// Area balance, cost table and sorted pair keys. Sides are already loaded.
void Prepare(Problem* p) {
  const int64_t area1 = int64_t{p->s1.width} * p->s1.height;
  const int64_t area2 = int64_t{p->s2.width} * p->s2.height;
  if (area1 < area2) {
    ScaleWeights(&p->s1, static_cast<double>(area2) / static_cast<double>(area1));
  } else if (area1 > area2) {
    ScaleWeights(&p->s2, static_cast<double>(area1) / static_cast<double>(area2));
  }
  p->area = area1 > area2 ? area1 : area2;
  // The keys in ascending order by a counting sort on the cost: pairs are visited by i,
  // then j, which is the keys' order within one cost.
  uint16_t start[kMaxCost + 1] = {};
  for (int i = 0; i < p->s1.count; ++i) {
    for (int j = 0; j < p->s2.count; ++j) {
      const int32_t c = Cost(p->s1, i, p->s2, j);
      p->cost[i][j] = c;
      ++start[c];
    }
  }
  uint16_t at = 0;
  for (int32_t c = 0; c <= kMaxCost; ++c) {
    const uint16_t n = start[c];
    start[c] = at;
    at = static_cast<uint16_t>(at + n);
  }
  for (int i = 0; i < p->s1.count; ++i) {
    for (int j = 0; j < p->s2.count; ++j) {
      const int32_t c = p->cost[i][j];
      p->keys[start[c]++] = c << 16 | i << 8 | j;  // costs stay below 2^15: keys are positive
    }
  }
  p->keyCount = at;
}

// Keeps the moves with the largest cost x flow, in descending order of the product.
class MoveList {
 public:
  void Offer(int64_t cost, int64_t flow, int i, int j) {
    const int64_t product = cost * flow;
    const int64_t bar = size_ < kMoveListSize ? kMoveListBar : Product(kMoveListSize - 1);
    if (product <= bar) return;
    int at = 0;
    while (at < size_ && Product(at) >= product) ++at;
    const int last = size_ < kMoveListSize ? size_ : kMoveListSize - 1;
    for (int k = last; k > at; --k) moves_[k] = moves_[k - 1];
    moves_[at] = Move{cost, flow, i, j};
    if (size_ < kMoveListSize) ++size_;
  }
  int Size() const { return size_; }
  Move& operator[](int k) { return moves_[k]; }

 private:
  int64_t Product(int k) const { return moves_[k].cost * moves_[k].flow; }
  Move moves_[kMoveListSize] = {};
  int size_ = 0;
};

int64_t GreedyTransport(const Problem& p, MoveList* moves) {
  int64_t left1[kCemdMaxColors];
  int64_t left2[kCemdMaxColors];
  std::memcpy(left1, p.s1.weight, sizeof left1);
  std::memcpy(left2, p.s2.weight, sizeof left2);
  int64_t total = 0;
  for (int32_t k = 0; k < p.keyCount; ++k) {
    const int32_t key = p.keys[k];
    const int i = (key >> 8) & 0xFF;
    const int j = key & 0xFF;
    const int64_t cost = key >> 16;
    const int64_t f = std::min(left1[i], left2[j]);
    left1[i] -= f;
    left2[j] -= f;
    total += cost * f;
    if (moves != nullptr) moves->Offer(cost, f, i, j);
  }
  return total;
}

// The cheapest place for df more units among one side's colours, each priced at its
// cost from the fixed colour plus 8 per unit of overload; a colour already loaded
// beyond 20 times its weight is not used. Returns the price per unit (kFirstBest when
// no colour takes it) and the colour in *best.
int64_t CheapestDetour(const int64_t* weight, const int64_t* load, int count, const int32_t* cost_of, int stride,
                       int64_t df, int* best) {
  int64_t price = kFirstBest;
  *best = -1;
  for (int k = 0; k < count; ++k) {
    const int64_t w = weight[k];
    const int64_t u = load[k];
    if (u + df > 20 * w) continue;
    const int64_t over = u + df - w;
    const int64_t value = w * cost_of[k * stride] + 8 * (over > 0 ? over : 0);
    if (value < w * price) {
      price = value / w;
      *best = k;
    }
  }
  return price;
}

int64_t Reroute(const Problem& p, MoveList& moves, int64_t total) {
  int64_t load1[kCemdMaxColors];
  int64_t load2[kCemdMaxColors];
  std::memcpy(load1, p.s1.weight, sizeof load1);
  std::memcpy(load2, p.s2.weight, sizeof load2);
  bool changed = true;
  while (changed) {
    changed = false;
    for (int k = 0; k < moves.Size(); ++k) {
      Move& m = moves[k];
      if (m.cost == 0) break;
      if (m.flow <= 0) continue;
      const int64_t df = std::min(m.flow, m.flow / 10 + 100);
      m.flow -= df;
      int j_best;
      int i_best;
      const int64_t best1 =
          CheapestDetour(p.s2.weight, load2, p.s2.count, &p.cost[m.i][0], 1, df, &j_best);
      const int64_t best2 =
          CheapestDetour(p.s1.weight, load1, p.s1.count, &p.cost[0][m.j], kCemdMaxColors, df, &i_best);
      if (best1 + best2 < m.cost) {
        load1[i_best] += df;
        load2[j_best] += df;
        total += (best1 + best2 - m.cost) * df;
        changed = true;
      } else {
        m.flow = 0;
      }
    }
  }
  return total;
}

int32_t Result(int64_t total, int64_t area) {
  if (total <= 0) return 0;
  const double d = static_cast<double>(total) * 1024.0 / static_cast<double>(area);
  // Saturates one below the failure value: a distance too large for 32 bits must
  // never read as "no distance".
  if (d >= static_cast<double>(kCemdLargest)) return kCemdLargest;
  return static_cast<int32_t>(d);
}

bool Load(int32_t width1, int32_t height1, int32_t count1, const _colhist_s* entries1, int32_t width2,
          int32_t height2, int32_t count2, const _colhist_s* entries2, Problem* p) {
  return LoadSide(width1, height1, count1, entries1, &p->s1) && LoadSide(width2, height2, count2, entries2, &p->s2);
}

int32_t Cemd(Problem* p) {
  Prepare(p);
  MoveList moves;
  int64_t total = GreedyTransport(*p, &moves);
  return Result(Reroute(*p, moves, total), p->area);
}

}  // namespace

int cemd_init(_cemd_s* h) {
  if (h == nullptr) return -1;
  std::memset(h, 0, sizeof *h);
  h->count = kCemdMaxColors;
  return 0;
}

int cemd_clear(_cemd_s* h) {
  if (h == nullptr) return -1;
  const int32_t n = std::min(std::max(h->count, 0), kCemdMaxColors);
  for (int32_t k = 0; k < n; ++k) h->entries[k].count = 0;
  return 0;
}

int cemd_histogram_c(_cemd_s* h, const _image_s* image) {
  if (h == nullptr || image == nullptr) return -1;
  cemd_clear(h);
  h->width = static_cast<int32_t>(image->width);
  h->height = static_cast<int32_t>(image->height);
  _octree* tree = octree_create();
  if (tree == nullptr) {
    CBS_ERROR("octree_create() failed.\n");
    return -1;
  }
  if (octree_build(tree, image) != 0) {
    CBS_ERROR("octree_build() failed.\n");
    octree_kill(&tree);
    return -1;
  }
  const int room = std::min(std::max(h->count, 0), kCemdMaxColors);
  const uint64_t pixels = uint64_t{image->width} * image->height;
  const uint32_t minimum = static_cast<uint32_t>(std::min<uint64_t>(pixels / 2000 + 1, 0xFFFFFFFFu));
  const int colours = room > 0 ? octree_get_lab_palette(tree, h->entries, room, minimum) : 0;
  octree_kill(&tree);
  h->count = colours;
  return colours > 0 ? 0 : -1;
}

int32_t cemd_distance_emd(int32_t width1, int32_t height1, int32_t count1, const _colhist_s* entries1,
                          int32_t width2, int32_t height2, int32_t count2, const _colhist_s* entries2) {
  Problem p;
  if (!Load(width1, height1, count1, entries1, width2, height2, count2, entries2, &p)) return kCemdFailure;
  Prepare(&p);
  return Result(GreedyTransport(p, nullptr), p.area);
}

int32_t cemd_distance_cemd(int32_t width1, int32_t height1, int32_t count1, const _colhist_s* entries1,
                           int32_t width2, int32_t height2, int32_t count2, const _colhist_s* entries2) {
  Problem p;
  if (!Load(width1, height1, count1, entries1, width2, height2, count2, entries2, &p)) return kCemdFailure;
  return Cemd(&p);
}

int32_t cemd_distance_scemd(int32_t width1, int32_t height1, int32_t count1, const _colhist_s* entries1,
                            int32_t width2, int32_t height2, int32_t count2, const _colhist_s* entries2) {
  Problem p;
  if (!Load(width1, height1, count1, entries1, width2, height2, count2, entries2, &p)) return kCemdFailure;
  // Plain (unweighted) mean colour of each side, truncating.
  int32_t mean1[3] = {0, 0, 0};
  int32_t mean2[3] = {0, 0, 0};
  for (int k = 0; k < p.s1.count; ++k) {
    mean1[0] += p.s1.l[k];
    mean1[1] += p.s1.a[k];
    mean1[2] += p.s1.b[k];
  }
  for (int k = 0; k < p.s2.count; ++k) {
    mean2[0] += p.s2.l[k];
    mean2[1] += p.s2.a[k];
    mean2[2] += p.s2.b[k];
  }
  int32_t shift[3];
  for (int c = 0; c < 3; ++c) {
    // three quarters of the gap between the means, rounded down (an arithmetic shift)
    const int32_t gap = mean1[c] / p.s1.count - mean2[c] / p.s2.count;
    shift[c] = (gap * 192) >> 8;
  }
  Problem shifted = p;
  for (int k = 0; k < shifted.s2.count; ++k) {
    shifted.s2.l[k] = std::min(255, std::max(0, shifted.s2.l[k] + shift[0]));
    shifted.s2.a[k] = std::min(255, std::max(0, shifted.s2.a[k] + shift[1]));
    shifted.s2.b[k] = std::min(255, std::max(0, shifted.s2.b[k] + shift[2]));
  }
  const int32_t plain = Cemd(&p);
  const int32_t moved = Cemd(&shifted);
  return std::min(plain, moved);
}

int32_t cemd_distance_emd(const _cemd_s* a, const _cemd_s* b) {
  if (a == nullptr || b == nullptr) return kCemdFailure;
  return cemd_distance_emd(a->width, a->height, a->count, a->entries, b->width, b->height, b->count, b->entries);
}

int32_t cemd_distance_cemd(const _cemd_s* a, const _cemd_s* b) {
  if (a == nullptr || b == nullptr) return kCemdFailure;
  return cemd_distance_cemd(a->width, a->height, a->count, a->entries, b->width, b->height, b->count, b->entries);
}

int32_t cemd_distance_scemd(const _cemd_s* a, const _cemd_s* b) {
  if (a == nullptr || b == nullptr) return kCemdFailure;
  return cemd_distance_scemd(a->width, a->height, a->count, a->entries, b->width, b->height, b->count,
                             b->entries);
}
