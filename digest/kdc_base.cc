/*
 * Fills a parameter record with the library's defaults. The record is zeroed first and each
 * default is then written over it, so any field not assigned below stays 0.
 */
#include "digest/kdc_base.h"

#include <cstring>

void format_params(tag_kdcParams* p) {
  if (p == nullptr) return;
  // Zeroing the whole record leaves extra6, extra7, extra8, extra12, extra15, extra18, extra21 and
  // extra22 at 0, since nothing below sets them.
  std::memset(p, 0, sizeof *p);
  p->totalDuration = 120000;
  p->cutStartMargin = 2000.0f;
  p->cutAllUse = 0;
  p->digestMode = 0;
  p->clusteringTEC = 1;
  p->cutMinDurationSpeech = 5000;
  p->cutMinDurationLaughter = 6000;
  p->cutMinDurationCheering = 8000;
  p->cutMinDurationApplause = 7000;
  p->cutMinDurationMusic = 4000;
  p->cutMinDurationLandscape = 3000;
  p->cutMinDurationFace = 5000;
  p->digestScoreWeightAudio = 5000;
  p->digestScoreWeightAudioSpeech = 5000;
  p->digestScoreWeightAudioLaughter = 5000;
  p->digestScoreWeightAudioCheering = 5000;
  p->digestScoreWeightAudioApplause = 5000;
  p->digestScoreWeightAudioMusic = 5000;
  p->digestScoreWeightLandscape = 5000;
  p->digestScoreWeightFace = 4000;
  p->digestScoreWeightImage = 1000;
  p->spreadNumMax = 10;
  p->extra1 = 2.0f;
  p->extra2 = 0.05f;
  p->extra3 = 0.05f;
  p->extra4 = 0.025f;
  p->extra5 = 0.025f;
  // Aggregate order is {average, max, min}: 6 photos per spread on average, at most 18000, at
  // least 2.
  p->photoNum = tag_kdcPhotoNum{6, 18000, 2};
  p->alternateLayout = 1;
  p->extra9 = 2;
  p->extra10 = 1;
  p->pageBalance = 100;
  p->extra11 = 0.1f;
  p->extra13 = 0.5f;
  p->extra14 = 0.5f;
  p->restPhotoPercentage = 50;
  p->extra16 = 3.0f;
  p->extra17 = 0.417f;
  p->extra19 = 4;
  p->extra20 = 1.3f;
  p->photoScoringMode = 0;
  p->photoNumPerEventCluster = 3;
  p->singlePageMaxPhotos = 255;
  p->extra23 = 2.05f;
  p->extra24 = 0.65f;
  p->extra25 = 10;
  p->continuousShotsMode = 2;
  p->ratingWeight = 1;
  p->randomSeed = 0;
}
