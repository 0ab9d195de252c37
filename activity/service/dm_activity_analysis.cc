/*
 * Combines the recognition library and the device-carrying detector into one activity analysis
 * with two result types, fast and precise. Initialize builds both components, using test factories
 * when they are set. SetConfig records per-type options and sends the library the per-index
 * minimum of both types' modes. PushSensor feeds each sample to both components. GetResult reads
 * the recognition statistics and the carrying decision for a moment latency seconds back and packs
 * them into one activity code, with optional steps taken from a per-type history.
 */
#include "activity/service/dm_activity_analysis.h"

#include <atomic>
#include <cstring>

#include "activity/service/vehicle_recognizer.h"
#include "platform/alloc.h"

// Both tables are indexed by the values chosen in GetResult's cascade: i picks the activity id and
// j the detail value.
const std::int32_t kDMActivityIdTable[18] = {4, 13, 14, 18, 2, 3, 15, 16, 17, 0, 2, 1, 0, 9, 10, 11, 12, 63};
const std::int32_t kDMActivityDetailTable[18] = {15, 15, 15, 15, 15, 15, 15, 15, 15,
                                                 15, 2,  1,  15, 15, 15, 15, 15, 15};

namespace {

// Initialize reads these with load; null selects the normal createInstance path.
std::atomic<DMRecognitionFactory> g_recognitionFactory{nullptr};
std::atomic<DMCarryingFactory> g_carryingFactory{nullptr};

constexpr float kFastLatency = 8.0f;
constexpr float kPreciseLatency = 60.0f;

void releaseHistory(DMRcgTypeState& t) {
  if (t.history != nullptr) {
    delete t.history;  // made by platform::New (nothrow new)
    t.history = nullptr;
  }
}

// A zeroed history of `length` increments and frequencies; null when storage fails.
DMStepHistory* newHistory(std::uint32_t length) {
  DMStepHistory* h = platform::New<DMStepHistory>();
  if (h == nullptr) return nullptr;
  h->length = length;
  // Both rings get length entries, and if either fails the partly built history is deleted.
  if (!h->increments.init(length) || !h->freqs.init(length)) {
    delete h;
    return nullptr;
  }
  return h;
}

// A type keeps a step history only when steps or frequency are requested.
bool wantsWalk(const _DMAnalysisInfo& info) { return info.analysis_steps || info.analysis_freq; }

}  // namespace

void DMSetRecognitionFactoryForTesting(DMRecognitionFactory factory) { g_recognitionFactory.store(factory); }
void DMSetCarryingFactoryForTesting(DMCarryingFactory factory) { g_carryingFactory.store(factory); }

std::int32_t DMActivityAnalysisInterface::createInstance(DMActivityAnalysisInterface** out) {
  if (out == nullptr) return -1;
  *out = platform::New<DMActivityAnalysisImpl>();
  return *out != nullptr ? 0 : -1;
}

DMActivityAnalysisImpl::DMActivityAnalysisImpl() {
  for (DMRcgTypeState& t : types_) {
    std::memset(&t.info, 0, sizeof t.info);
    t.windowed = false;
    t.lastWindowTime = 0.0;
    // 2 is the value SetConfig uses for modes it does not request, and GetResult stores it in
    // window statistics it does not read.
    for (int i = 0; i < 21; ++i) t.alzMode.mode[i] = t.rcgStat.stat[i] = 2;
    for (int i = 0; i < 16; ++i) t.rcgStatWd[i] = 2;
    t.history = nullptr;
  }
}

std::int32_t DMActivityAnalysisImpl::Initialize() {
  // Finalize first releases any previous library, detector and histories, so a second Initialize
  // replaces them.
  Finalize();
  types_[DMRcg_Fast].windowed = false;
  types_[DMRcg_Fast].info.latency = kFastLatency;
  types_[DMRcg_Precise].windowed = true;
  types_[DMRcg_Precise].info.latency = kPreciseLatency;

  // The recognition library builds its vehicle recogniser through this factory.
  InstallVehicleRecognizer();
  DMRecognitionFactory rf = g_recognitionFactory.load();
  aml::amIntrfc* lib = nullptr;
  if (rf != nullptr) rf(&lib);
  else aml::amIntrfc::createIntrfc(&lib);
  recognition_ = lib;
  if (recognition_ != nullptr) {
    // A 16 Hz rate matches the step history length of latency x 16 entries.
    recognition_->setSampRate(16.0f);
    recognition_->setDevPos(0);
    recognition_->resetData();
    recognition_->resetWalkStep();
  }

  DMCarryingFactory cf = g_carryingFactory.load();
  DeviceCarryingDetectionInterface* det = nullptr;
  if (cf != nullptr) cf(&det);
  else DeviceCarryingDetectionInterface::createInstance(&det);
  carrying_ = det;
  if (carrying_ != nullptr) {
    _DCDConfig config = kDCDDefaultConfig;
    // The detector always runs with the default configuration: a 40-second window and a 60-entry
    // history.
    carrying_->Initialize(&config);
  }
  lastSampleTime_ = 0.0;
  return 0;
}

std::int32_t DMActivityAnalysisImpl::SetConfig(_DMConfig config, bool enable, _DMParam& param) {
  if (recognition_ == nullptr) return -1;
  if (config.type == DMRcg_Fast || config.type == DMRcg_Precise) {
    DMRcgTypeState& t = types_[config.type];
    if (enable) {
      t.info.enable = true;
      t.info.analysis_steps = config.analysis_steps;
      t.info.analysis_freq = config.analysis_freq;
      t.info.using_accel = config.use_accel;
      t.info.using_gyro = config.use_gyro;
      t.info.using_atmo = config.use_atmo;
      const bool precise = config.type == DMRcg_Precise;
      // Indices 0-6 are requested by every enabled type, 7-8 never, 9-12 only with the barometer,
      // 13-18 only for the precise type, and 19-20 never. A value of 0 requests an index and 2
      // does not.
      for (int i = 0; i < 21; ++i) {
        int m;
        if (i <= 6) m = 0;
        else if (i <= 8) m = 2;
        else if (i <= 12) m = config.use_atmo ? 0 : 2;
        else if (i <= 18) m = precise ? 0 : 2;
        else m = 2;
        t.alzMode.mode[i] = m;
      }
      if (wantsWalk(t.info)) {
        // A failed allocation leaves no history: GetResult then answers -3.
        releaseHistory(t);
        // Any earlier history is discarded. The new length is latency x 16 entries: 128 for fast
        // and 960 for precise.
        t.history = newHistory(static_cast<std::uint32_t>(t.info.latency * 16.0f));
      }
    } else {
      t.info.enable = t.info.analysis_steps = t.info.analysis_freq = false;
      t.info.using_accel = t.info.using_gyro = t.info.using_atmo = false;
      for (int i = 0; i < 21; ++i) t.alzMode.mode[i] = 2;
      releaseHistory(t);
    }
  }
  param.info[DMRcg_Fast] = types_[DMRcg_Fast].info;
  param.info[DMRcg_Precise] = types_[DMRcg_Precise].info;
  aml::_amAlzMode combined;
  for (int i = 0; i < 21; ++i) {
    const std::int32_t a = types_[0].alzMode.mode[i], b = types_[1].alzMode.mode[i];
    // Taking the minimum requests an index when either type requests it.
    combined.mode[i] = a < b ? a : b;
  }
  recognition_->setAlzMode(&combined);
  return 0;
}

std::int32_t DMActivityAnalysisImpl::PushSensor(_DMSensor* sample) {
  if (recognition_ == nullptr || carrying_ == nullptr || sample == nullptr) return -1;
  const double gap = sample->time - lastSampleTime_;
  // A first sample with a time of 0.5 or more also resets, because lastSampleTime_ starts at 0.
  const bool reset = gap >= 0.5 || gap <= 0.0;  // a NaN gap is neither
  if (reset) {
    recognition_->resetData();
    recognition_->skipData(sample->time);
  }
  recognition_->pushSampData(sample->acc, sample->gyro, &sample->atmo, sample->time);
  // _DMSensor leads with the layout of _DCDSensor: time, then x, y, z.
  _DCDSensor head;
  head.time = sample->time;
  head.x = sample->acc[0];
  head.y = sample->acc[1];
  head.z = sample->acc[2];
  carrying_->PushSensor(&head);
  lastSampleTime_ = sample->time;
  // A return of 1 tells the caller that the recognition data was reset on this sample.
  return reset ? 1 : 0;
}

std::int32_t DMActivityAnalysisImpl::GetResult(_DMRcgType type, _DMResult& result) {
  if (recognition_ == nullptr || carrying_ == nullptr) return -1;
  if (type != DMRcg_Fast && type != DMRcg_Precise) return -2;
  DMRcgTypeState& t = types_[type];
  if (!t.info.enable) return -2;
  const bool walk = wantsWalk(t.info);
  if (walk && t.history == nullptr) return -3;

  double sampTime = 0.0;
  recognition_->getSampTime(&sampTime);
  recognition_->setRcgTimeWd(t.info.latency);
  // Only the windowed (precise) type refreshes its window statistics, at most once per latency
  // seconds of sample time. The 16 kept entries are passed in and copied back, and entries 16-20
  // are set to 2.
  if (t.windowed && sampTime > t.lastWindowTime + t.info.latency) {
    aml::_amRcgStat wd;
    std::memcpy(wd.stat, t.rcgStatWd, sizeof t.rcgStatWd);
    for (int i = 16; i < 21; ++i) wd.stat[i] = 2;
    recognition_->getRcgStatWd(&wd);
    std::memcpy(t.rcgStatWd, wd.stat, sizeof t.rcgStatWd);
    t.lastWindowTime = sampTime;
  }
  recognition_->getRcgStat(&t.rcgStat);

  int current = 0;
  float f = 0.0f;
  if (t.info.analysis_steps) recognition_->getWalkStep(&current);
  if (t.info.analysis_freq) recognition_->getWalkFreq(&f);
  // Each GetResult call pushes one step increment and one frequency; the values reported below are
  // the oldest ones in the ring.
  if (walk) {
    // Step counts wrap in 32 bits rather than overflow.
    t.history->increments.push(static_cast<std::int32_t>(static_cast<std::uint32_t>(current) -
                                                         static_cast<std::uint32_t>(t.history->prevSteps)));
    t.history->freqs.push(f);
    t.history->prevSteps = current;
  }

  _DCDResult dcd = {DCD_STATE_UNKNOWN};
  carrying_->GetResult(dcd, static_cast<int>(t.info.latency));
  const std::int32_t state = dcd.state;

  const std::int32_t* S = t.rcgStat.stat;
  const std::int32_t* W = t.rcgStatWd;
  // j0 is the detail index shared by several classes, chosen from statistics 6 and 5.
  const int j0 = S[6] == 0 ? 10 : (S[5] != 0 ? 17 : 11);
  int i, j;
  bool useWalk = false;
  // The checks run in priority order, and the first statistic equal to 0 decides. A carrying state
  // other than UNKNOWN or CARRIED overrides them all with index 17.
  if (state != 0 && state != 1) { i = 17; j = 17; }
  else if (S[4] == 0) { i = 0; j = 10; }
  else if (S[13] == 0) { i = 1; j = j0; }
  else if (S[14] == 0) { i = 2; j = j0; }
  else if (S[9] == 0) { i = 13; j = 10; useWalk = true; }
  else if (S[10] == 0) { i = 14; j = 10; useWalk = true; }
  else if (W[13] == 0) { i = 3; j = j0; }
  else if (S[2] == 0) { i = 4; j = 10; useWalk = true; }
  else if (S[3] == 0) { i = 5; j = 10; useWalk = true; }
  else if (W[10] == 0) { i = 6; j = j0; }
  else if (W[11] == 0) { i = 7; j = j0; }
  else if (W[12] == 0) { i = 8; j = j0; }
  else if (S[11] == 0) { i = 15; j = 10; }
  else if (S[12] == 0) { i = 16; j = 10; }
  else { i = 9; j = j0; }

  // The state occupies bits 22-23; the detector only ever reports 0, 1 or 2.
  result.activity = static_cast<std::int32_t>(0x20000000u + (static_cast<std::uint32_t>(state) & 3u) * (1u << 22) +
                                              static_cast<std::uint32_t>(kDMActivityDetailTable[j]) * (1u << 8) +
                                              static_cast<std::uint32_t>(kDMActivityIdTable[i]));
  // Classes without useWalk still consume history entries, but they add nothing to the running
  // total and report zero frequency.
  if (!walk) {
    result.steps = 0;
    result.freq = 0.0f;
  } else {
    std::int32_t increment = t.history->increments.oldest();
    float freq = t.history->freqs.oldest();
    if (!useWalk) {
      increment = 0;
      freq = 0.0f;
    }
    // The running total wraps in 32 bits, just like the increments.
    t.history->totalSteps = static_cast<std::int32_t>(static_cast<std::uint32_t>(t.history->totalSteps) +
                                                      static_cast<std::uint32_t>(increment));
    result.steps = t.history->totalSteps;
    result.freq = freq;
  }
  // Results are stamped latency seconds before the latest sample time, the same delay that is
  // passed to the carrying detector.
  result.timestamp = sampTime - t.info.latency;
  result.type = type;
  return 0;
}

std::int32_t DMActivityAnalysisImpl::Finalize() {
  if (recognition_ != nullptr) {
    delete recognition_;
    recognition_ = nullptr;
  }
  if (carrying_ != nullptr) {
    // The detector gets its Finalize call before it is deleted.
    carrying_->Finalize();
    delete carrying_;
    carrying_ = nullptr;
  }
  for (DMRcgTypeState& t : types_) releaseHistory(t);
  return 0;
}

std::int32_t DMActivityAnalysisImpl::GetVersion(int* version) {
  // Returns -1 until Initialize has built both components.
  if (recognition_ == nullptr || carrying_ == nullptr) return -1;
  if (version != nullptr) *version = kDMVersion;
  return 0;
}
