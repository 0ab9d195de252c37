/*
 * Holds the candidate frames of one photobook spread, keeps running score sums as they are pushed,
 * and decides how many of them are shown and on which page. Both Divide methods refuse to run
 * until candidates were pushed and SetDisplayPhotoNum gave a nonzero spread count. After a split,
 * candidates[0, numCandidatesLeftPage) form the left page and the rest form the right page. A
 * nonzero spreadType treats the whole spread as one page, and SelectDisplayPhoto then picks from
 * it into selected instead of selectedLeft and selectedRight.
 */
#include "digest/digest_info.h"

#include <algorithm>

#include "foundation/ksm_random.h"

namespace kdc {

int DigestInfo::Push(FrameInfo* f) {
  if (f == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pFrameInfo == NULL )\n");
    return KDC_NULL;
  }
  candidates.push_back(f);
  // sumDigestScore is the total that DivideCandidatesIntoPages splits between the pages.
  sumDigestScore += f->score;
  sumSquaredScore += f->score * f->score;
  return KDC_OK;
}

int DigestInfo::SetDisplayPhotoNum(uint32_t spread, uint32_t left, uint32_t right) {
  // The left display count is capped by numCandidatesLeftPage and the right one by the candidates
  // after the capped left ones, so a page never shows more records than it holds; n = 8 with 3
  // left candidates allows at most 5 on the right.
  const uint32_t n = static_cast<uint32_t>(candidates.size());
  const uint32_t nL = std::min(numCandidatesLeftPage, n);
  displayPhoto.spread = std::min(spread, n);
  displayPhoto.left = std::min(left, numCandidatesLeftPage);
  displayPhoto.right = std::min(right, n - nL);
  return KDC_OK;
}

// A nonzero spreadType means one combined page, so neither page has candidates of its own.
uint32_t DigestInfo::GetNumOfCandidatesLeftPage() const { return spreadType != 0 ? 0 : numCandidatesLeftPage; }

uint32_t DigestInfo::GetNumOfCandidatesRightPage() const {
  return spreadType != 0 ? 0 : static_cast<uint32_t>(candidates.size()) - numCandidatesLeftPage;
}

int DigestInfo::Combine(bool resetLeft) {
  // The spread count is kept; only the per-page counts are cleared, and resetLeft also forgets the
  // candidate split.
  spreadType = KDC_SPREAD_TYPE_COMBINED;
  if (resetLeft) numCandidatesLeftPage = 0;
  displayPhoto.left = 0;
  displayPhoto.right = 0;
  return KDC_OK;
}

int DigestInfo::DivideCandidatesIntoPages(bool half, bool random) {
  if (candidates.empty()) {
    KDC_ERROR(logger, "%s(%d),Not initialized !( m_FrameInfoPtrArray.size() > 0 )\n");
    return KDC_NOT_INITIALIZED;
  }
  if (displayPhoto.spread == 0) {
    KDC_ERROR(logger, "%s(%d),Not initialized !( m_displayPhoto.spread > 0 )\n");
    return KDC_NOT_INITIALIZED;
  }
  // The target is half the score total, or with random a fraction k/1000 of it for k in 0..999, so
  // the split point can fall anywhere from the first candidate to the last.
  float target = random ? static_cast<float>(sumDigestScore * static_cast<double>(ksm_lrand48() % 1000) / 1000.0)
                        : sumDigestScore * 0.5f;
  spreadType = KDC_SPREAD_TYPE_PAGES;
  const uint32_t n = static_cast<uint32_t>(candidates.size());
  if (half) {
    // A split by count rounds up: 5 candidates put 3 on the left.
    numCandidatesLeftPage = static_cast<uint32_t>(static_cast<float>(n) * 0.5f + 0.5f);
    return KDC_OK;
  }
  float running = 0.0f;
  float gap = sumDigestScore;
  // If rounding keeps the running sum below the target, the loop ends without writing and the
  // previous left count stays.
  for (uint32_t i = 0; i < n; ++i) {
    running += candidates[i]->score;
    if (running >= target) {
      float over = running - target;
      // gap is how far the previous sum fell short and over is how far the new one passes, and the
      // candidate goes left only when that brings the sum at least as close. With scores 2, 5, 1
      // (target 4) the sum jumps from 2 to 7, over 3 exceeds gap 2, so one candidate goes left.
      uint32_t left = gap >= over ? i + 1 : i;
      // Kept within 1..n-1, so each page keeps at least one candidate when n > 1.
      numCandidatesLeftPage = std::min(std::max<uint32_t>(left, 1), n > 1 ? n - 1 : 1);
      break;
    }
    gap = target - running;
  }
  return KDC_OK;
}

int DigestInfo::DivideDisplayPhotosIntoPages(const tag_kdcPhotoNum* photoNum, uint8_t singlePageMax,
                                             uint32_t prevLeft, uint32_t prevRight, bool half) {
  if (photoNum == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSpreadPhotoNum == NULL )\n");
    return KDC_NULL;
  }
  if (candidates.empty()) {
    KDC_ERROR(logger, "%s(%d),Not initialized !( m_FrameInfoPtrArray.size() > 0 )\n");
    return KDC_NOT_INITIALIZED;
  }
  if (displayPhoto.spread == 0) {
    KDC_ERROR(logger, "%s(%d),Not initialized !( m_displayPhoto.spread > 0 )\n");
    return KDC_NOT_INITIALIZED;
  }
  spreadType = KDC_SPREAD_TYPE_PAGES;
  const uint32_t D = displayPhoto.spread;
  const uint32_t n = static_cast<uint32_t>(candidates.size());
  const uint32_t nL = std::min(numCandidatesLeftPage, n);
  const uint32_t nR = n - nL;
  uint32_t left, right;
  if (half) {
    left = static_cast<uint32_t>(static_cast<float>(D) * 0.5f + 0.5f);
    right = D - std::min(left, D);
  } else {
    float L = 0.0f, R = 0.0f;
    for (uint32_t i = 0; i < n; ++i) (i < nL ? L : R) += candidates[i]->score * candidates[i]->score;
    const float T = L + R;
    // D x (T/L) / (T/L + T/R) is D x R / T; written without dividing by L or R, and a
    // spread with no score at all halves D.
    float share = T > 0.0f ? R / T : 0.5f;
    // Worked case: D = 6, L = 3, R = 1 gives share 0.25, left 2 and right 4. Each count is then
    // clamped by its page's candidates, with left at least 1 unless the page is empty and right at
    // least 1.
    left = static_cast<uint32_t>(static_cast<float>(D) * share + 0.5f);
    left = std::min(std::max<uint32_t>(left, 1), nL);
    right = D > left ? D - left : 0;
    right = std::max<uint32_t>(std::min(right, nR), 1);
  }
  // A count equal to the previous spread's moves by one, up if the page has room and otherwise
  // down (not below 1), so consecutive spreads differ in layout; prevLeft = 2 with nL = 2 becomes
  // 1.
  if (left == prevLeft) left = prevLeft + 1 > nL ? std::max<uint32_t>(prevLeft > 0 ? prevLeft - 1 : 0, 1) : prevLeft + 1;
  if (right == prevRight)
    right = prevRight + 1 > nR ? std::max<uint32_t>(prevRight > 0 ? prevRight - 1 : 0, 1) : prevRight + 1;
  // Equal page counts above one are made unequal by growing the left page first, then the right,
  // and otherwise by shrinking the left.
  if (!half && left > 1 && right >= 2 && left == right) {
    if (left + 1 <= nL) left += 1;
    else if (left + 1 <= nR) right += 1;
    else left -= 1;
  }
  // The total is moved into photoNum's min..max range one photo per page at a time, left first,
  // and stops when no page can change, so candidate limits or the one-photo floor can leave it
  // outside that range.
  uint32_t d = left + right;
  while (d < photoNum->min) {
    bool grew = false;
    if (left < nL) { ++left; ++d; grew = true; }
    if (d < photoNum->min && right < nR) { ++right; ++d; grew = true; }
    if (!grew) break;
  }
  while (d > photoNum->max) {
    bool shrank = false;
    if (left > 1) { --left; --d; shrank = true; }
    if (d > photoNum->max && right > 1) { --right; --d; shrank = true; }
    if (!shrank) break;
  }
  displayPhoto.left = left;
  displayPhoto.right = right;
  displayPhoto.spread = d;
  // A spread small enough for one page is combined, which also drops the candidate split.
  if (displayPhoto.spread <= singlePageMax) Combine(true);
  return KDC_OK;
}

int DigestInfo::SelectDisplayPhoto(uint32_t restPercentage) {
  if (candidates.empty()) {
    KDC_ERROR(logger, "%s(%d),Not initialized !( m_FrameInfoPtrArray.size() != 0 )\n");
    return KDC_NOT_INITIALIZED;
  }
  const uint32_t n = static_cast<uint32_t>(candidates.size());
  // A combined spread picks from all candidates. A split spread picks each page from its own index
  // range, and a left-page failure returns before the right page is tried.
  if (spreadType != 0) {
    int rc = pick_up_work_rest_photos(displayPhoto.spread, restPercentage, 0, n, &selected);
    if (rc != KDC_OK) KDC_ERROR(logger, "%s(%d),failed to pick up work/rest photos for the spread\n");
    return rc;
  }
  int rc = pick_up_work_rest_photos(displayPhoto.left, restPercentage, 0, numCandidatesLeftPage, &selectedLeft);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to pick up work/rest photos for the left page\n");
    return rc;
  }
  rc = pick_up_work_rest_photos(displayPhoto.right, restPercentage, numCandidatesLeftPage, n, &selectedRight);
  if (rc != KDC_OK) KDC_ERROR(logger, "%s(%d),failed to pick up work/rest photos for the right page\n");
  return rc;
}

int DigestInfo::pick_up_work_rest_photos(uint32_t count, uint32_t restPercentage, uint32_t start, uint32_t end,
                                         std::vector<tag_selectedPhoto>* out) {
  const uint32_t n = static_cast<uint32_t>(candidates.size());
  if (n == 0) {
    KDC_ERROR(logger, "%s(%d),Not initialized !( m_FrameInfoPtrArray.size() > 0 )\n");
    return KDC_NOT_INITIALIZED;
  }
  if (out == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSelectedPhotoArray == NULL )\n");
    return KDC_NULL;
  }
  if (start >= n) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( startIndex < m_FrameInfoPtrArray.size() )\n");
    return KDC_INVALID;
  }
  if (end > n) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( endIndex <= m_FrameInfoPtrArray.size() )\n");
    return KDC_INVALID;
  }
  out->clear();
  std::vector<tag_scoreIndex> ranking;
  for (uint32_t i = start; i < end; ++i) ranking.push_back(tag_scoreIndex{candidates[i]->score, i});
  // Best score first; the sort is stable, so equal scores keep candidate order.
  std::stable_sort(ranking.begin(), ranking.end(),
                   [](const tag_scoreIndex& a, const tag_scoreIndex& b) { return a.score > b.score; });
  // An empty range (start == end) returns KDC_NOTHING with out already cleared.
  if (ranking.empty()) return KDC_NOTHING;
  const uint32_t size = static_cast<uint32_t>(ranking.size());
  // rest is restPercentage% of count, rounded up only above one half: count 5 at 30% gives 1 rest
  // and 4 work photos, and at 50% gives 2 rest and 3 work.
  const uint32_t rest = static_cast<uint32_t>((static_cast<uint64_t>(restPercentage) * count + 49) / 100);
  const uint32_t work = count > rest ? count - rest : 0;
  // Picks never run past the ranking: work and rest stop at its end.
  for (uint32_t k = 0; k < work && k < size; ++k) {
    FrameInfo* f = candidates[ranking[k].index];
    // selectionType is written on the shared frame record as well as in out.
    f->selectionType = 0;
    out->push_back(tag_selectedPhoto{f, 0});
  }
  // Rest photos start at the middle of the range or just after the work photos, whichever is
  // later, so no photo is picked twice: a range of 10 with 4 work photos takes rest from rank 5.
  const uint32_t offset = std::max((end - start) / 2, work);
  for (uint64_t k = offset; k < static_cast<uint64_t>(offset) + rest && k < size; ++k) {
    FrameInfo* f = candidates[ranking[k].index];
    f->selectionType = 1;
    out->push_back(tag_selectedPhoto{f, 1});
  }
  // The final list is in shooting order, not score order.
  std::stable_sort(out->begin(), out->end(), [](const tag_selectedPhoto& a, const tag_selectedPhoto& b) {
    return a.frame->dateTaken < b.frame->dateTaken;
  });
  return KDC_OK;
}

}  // namespace kdc
