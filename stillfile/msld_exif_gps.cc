// The GPS IFD of a written head, and its read-back from a parsed, converted head.
#include <cstring>

#include "stillfile/msla_print.h"
#include "stillfile/msld_exif_rw.h"

namespace MSL {

namespace {
// TIFF field type codes that the GPS entries are written with and checked against.
enum : UInt16 { T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_RATIONAL = 5 };
}  // namespace

// Only a valid call replaces gps_. An invalid one keeps the old record but clears gpsValid_, so
// MakeGpsIfds then writes nothing.
void MSLD_ExifRW::SetGpsInfo(bool valid, PubGps::GpsInfo& info) {
  gpsValid_ = valid;
  if (valid) gps_ = info;
}

// With the 0th IFD's GPS pointer entry at count zero and the GPS IFD at zero slots, the head
// carries no GPS data until MakeGpsIfds fills them again.
void MSLD_ExifRW::InitRecGpsIfd() {
  Ifd::Tag* pointer = FindSlot(IFD_0TH, 0x8825);
  if (pointer != nullptr) {
    pointer->count = 0;
    std::memset(pointer->value.bytes, 0, 4);
  }
  std::memset(static_cast<void*>(tagsGps_), 0, sizeof(tagsGps_));
  ifds_[IFD_GPS].count = 0;
  ifds_[IFD_GPS].next = 0;
}

void MSLD_ExifRW::UInt32ToStrDec(UInt32 value, Char* text) { StrUInt32ToDec(value, text); }

// Halves numerator and denominator together until both fit 16 bits, keeping roughly the same
// ratio: 100000/3 becomes 50000/1. A denominator that reaches zero, as 70000/1 does (35000/0), or
// was zero from the start, gives false and leaves n and d unchanged.
bool MSLD_ExifRW::AdjustRationalValue(UInt32 numerator, UInt32 denominator, UInt16* n, UInt16* d) {
  while (numerator >= 65536 || denominator >= 65536) {
    numerator >>= 1;
    denominator >>= 1;
  }
  if (denominator == 0) return false;
  if (n != nullptr) *n = static_cast<UInt16>(numerator);
  if (d != nullptr) *d = static_cast<UInt16>(denominator);
  return true;
}

// Fills the GPS store from gps_ at the template positions. The version and tag 0x1E are always
// written; every other item is written only when its present flag is set, each reference letter
// with its value. The IFD's count ends as the full template size, not the number of items written.
void MSLD_ExifRW::MakeGpsIfds() {
  if (!gpsValid_) return;
  using G = PubGps::GpsInfo;
  const UInt32 I = IFD_GPS;
  ifds_[I].count = 0;
  ifds_[I].next = 0;
  // Flattens up to three {num, den} pairs into the six words PutRationals takes, so n must not
  // exceed 3.
  auto pairs = [this](UInt16 tag, const PubGps::Pair* p, UInt32 n) {
    UInt32 words[6];
    for (UInt32 i = 0; i < n; ++i) {
      words[2 * i] = p[i].num;
      words[2 * i + 1] = p[i].den;
    }
    PutRationals(IFD_GPS, tag, false, T_RATIONAL, words, n);
  };
  // Reference letters are ASCII of count 2: one character and its terminator.
  auto letter = [this](UInt16 tag, const Char* text) { PutPointer(IFD_GPS, tag, false, T_ASCII, 2, text); };
  Ifd::Tag* version = WriteSlot(I, 0x00, false);
  version->type = T_BYTE;
  version->count = 4;
  // Without a caller version, the default GPSVER bytes are written.
  std::memcpy(version->value.bytes, gps_.present[G::P_VERSION] ? gps_.version : GPSVER, 4);
  if (gps_.present[G::P_LATITUDE]) {
    letter(0x01, gps_.latitudeRef == 0 ? NORTH_LATITUDE : SOUTH_LATITUDE);
    pairs(0x02, gps_.latitude, 3);
  }
  if (gps_.present[G::P_LONGITUDE]) {
    letter(0x03, gps_.longitudeRef == 0 ? EAST_LONGITUDE : WEST_LONGITUDE);
    pairs(0x04, gps_.longitude, 3);
  }
  if (gps_.present[G::P_ALTITUDE]) {
    Ifd::Tag* ref = WriteSlot(I, 0x05, false);
    ref->type = T_BYTE;
    ref->count = 1;
    std::memset(ref->value.bytes, 0, 4);
    // Any non-zero altitude reference is stored as 1.
    ref->value.bytes[0] = gps_.altitudeRef == 0 ? 0 : 1;
    pairs(0x06, &gps_.altitude, 1);
  }
  if (gps_.present[G::P_TIME_STAMP]) pairs(0x07, gps_.timeStamp, 3);
  if (gps_.present[G::P_STATUS]) letter(0x09, gps_.status == 0 ? STATUS_A : STATUS_V);
  if (gps_.present[G::P_MEASURE_MODE]) letter(0x0A, gps_.measureMode == 0 ? MEASUREMODE_2 : MEASUREMODE_3);
  if (gps_.present[G::P_DOP]) pairs(0x0B, &gps_.dop, 1);
  if (gps_.present[G::P_SPEED]) {
    // speedRef 0 gives K, 1 gives M, and any other value gives N.
    letter(0x0C, gps_.speedRef == 0 ? SPEEDREF_K : gps_.speedRef == 1 ? SPEEDREF_M : SPEEDREF_N);
    pairs(0x0D, &gps_.speed, 1);
  }
  if (gps_.present[G::P_TRACK]) {
    letter(0x0E, gps_.trackRef == 0 ? TRACKREF_T : TRACKREF_M);
    pairs(0x0F, &gps_.track, 1);
  }
  if (gps_.present[G::P_IMG_DIRECTION]) {
    letter(0x10, gps_.imgDirectionRef == 0 ? IMGDIRECTIONREF_T : IMGDIRECTIONREF_M);
    pairs(0x11, &gps_.imgDirection, 1);
  }
  if (gps_.present[G::P_MAP_DATUM]) {
    // The datum's length is taken within its 12 bytes: an unterminated datum is cut to 11
    // characters instead of being read past the record. The kept copy is always terminated.
    UInt32 length = 0;
    while (length < sizeof(gps_.mapDatum) - 1 && gps_.mapDatum[length] != 0) ++length;
    gps_.mapDatum[length] = 0;
    // The count includes the terminator: a 6-character datum is written with count 7.
    PutPointer(I, 0x12, false, T_ASCII, length + 1, gps_.mapDatum);
  }
  if (gps_.present[G::P_DATE_STAMP]) {
    std::memset(gpsDateStamp_, 0, sizeof(gpsDateStamp_));
    // Only upper bounds are checked. An out-of-range year, month or day writes the fixed stamp
    // 9999:99:99 instead.
    if (gps_.year <= 9999 && gps_.month <= 12 && gps_.day <= 31) {
      // The year is not zero-padded, so a year below 1000 gives a shorter stamp whose unused bytes
      // stay zero from the memset. Month and day always take two digits: month 3 becomes 03.
      StrUInt32ToDec(gps_.year, gpsDateStamp_);
      size_t p = std::strlen(gpsDateStamp_);
      gpsDateStamp_[p++] = ':';
      gpsDateStamp_[p++] = static_cast<Char>('0' + gps_.month / 10);
      gpsDateStamp_[p++] = static_cast<Char>('0' + gps_.month % 10);
      gpsDateStamp_[p++] = ':';
      gpsDateStamp_[p++] = static_cast<Char>('0' + gps_.day / 10);
      gpsDateStamp_[p++] = static_cast<Char>('0' + gps_.day % 10);
    } else {
      std::memcpy(gpsDateStamp_, "9999:99:99", 10);
    }
    // Written with count 11 whatever the stamp's length: ten characters and a terminator.
    PutPointer(I, 0x1D, false, T_ASCII, 11, gpsDateStamp_);
  }
  // Tag 0x1E is written with value 0 on every GPS IFD made here.
  PutShort(I, 0x1E, false, 0);
  ifds_[I].count = TemplateSlots(I, false);
  ifds_[I].next = 0;
}

// Reads the GPS slots back, in slot order, into a fresh GpsInfo, keeping only items whose type,
// count and value pass the checks. A value item whose reference slot was not accepted earlier in
// the scan is dropped. any tells whether at least one item was kept; out receives the record even
// when none was.
void MSLD_ExifRW::GetRecGpsInfo(bool* any, PubGps::GpsInfo* out) {
  using G = PubGps::GpsInfo;
  bool taken = false;
  PubGps::GpsInfo info;
  bool latRef = false, lonRef = false, altRef = false, speedRef = false, trackRef = false, dirRef = false;
  // References are ASCII of count 2 matching one of the writer's letters.
  auto letterOf = [](const Ifd::Tag& t, const Char* const* letters, UInt32 n, UInt32* code) {
    if (t.type != T_ASCII || t.count != 2 || t.value.ptr == nullptr) return false;
    for (UInt32 i = 0; i < n; ++i) {
      if (std::memcmp(t.value.ptr, letters[i], 2) == 0) {
        *code = i;
        return true;
      }
    }
    return false;
  };
  // Rationals of a converted slot, each reduced to 16 bits; false drops the item.
  auto rationals = [](const Ifd::Tag& t, UInt32 n, PubGps::Pair* out) {
    if (t.type != T_RATIONAL || t.count != n) return false;
    PubGps::Pair tmp[3];
    // All n pairs are reduced into tmp first, so one failing pair leaves out untouched. Values are
    // read in byte order 0 from the slot's bytes, 8 per rational.
    for (UInt32 i = 0; i < n; ++i) {
      if (!AdjustRationalValue(GetUInt32(0, t.value.bytes + 8 * i), GetUInt32(0, t.value.bytes + 8 * i + 4),
                               &tmp[i].num, &tmp[i].den)) {
        return false;
      }
    }
    for (UInt32 i = 0; i < n; ++i) out[i] = tmp[i];
    return true;
  };
  const Ifd& ifd = ifds_[IFD_GPS];
  for (UInt16 s = 0; s < ifd.count; ++s) {
    const Ifd::Tag& t = ifd.tags[s];
    if (t.count == 0) continue;
    UInt32 code = 0;
    switch (t.tag) {
      case 0x00:
        if (t.type == T_BYTE && t.count == 4) {
          std::memcpy(info.version, t.value.bytes, 4);
          info.present[G::P_VERSION] = 1;
          taken = true;
        }
        break;
      case 0x01: {
        const Char* l[] = {NORTH_LATITUDE, SOUTH_LATITUDE};
        if ((latRef = letterOf(t, l, 2, &code))) info.latitudeRef = code;
        break;
      }
      case 0x02:
        // The latitude counts only when slot 0x01 gave a valid reference before it in the scan.
        if (latRef && rationals(t, 3, info.latitude)) info.present[G::P_LATITUDE] = 1, taken = true;
        break;
      case 0x03: {
        const Char* l[] = {EAST_LONGITUDE, WEST_LONGITUDE};
        if ((lonRef = letterOf(t, l, 2, &code))) info.longitudeRef = code;
        break;
      }
      case 0x04:
        if (lonRef && rationals(t, 3, info.longitude)) info.present[G::P_LONGITUDE] = 1, taken = true;
        break;
      case 0x05:
        // Only references 0 and 1, the two the writer produces, are accepted.
        if (t.type == T_BYTE && t.count == 1 && t.value.bytes[0] <= 1) {
          info.altitudeRef = t.value.bytes[0];
          altRef = true;
        }
        break;
      case 0x06:
        if (altRef && rationals(t, 1, &info.altitude)) info.present[G::P_ALTITUDE] = 1, taken = true;
        break;
      case 0x07:
        if (rationals(t, 3, info.timeStamp)) info.present[G::P_TIME_STAMP] = 1, taken = true;
        break;
      case 0x09: {
        const Char* l[] = {STATUS_A, STATUS_V};
        if (letterOf(t, l, 2, &code)) info.status = code, info.present[G::P_STATUS] = 1, taken = true;
        break;
      }
      case 0x0A: {
        const Char* l[] = {MEASUREMODE_2, MEASUREMODE_3};
        if (letterOf(t, l, 2, &code)) info.measureMode = code, info.present[G::P_MEASURE_MODE] = 1, taken = true;
        break;
      }
      case 0x0B:
        if (rationals(t, 1, &info.dop)) info.present[G::P_DOP] = 1, taken = true;
        break;
      case 0x0C: {
        const Char* l[] = {SPEEDREF_K, SPEEDREF_M, SPEEDREF_N};
        if ((speedRef = letterOf(t, l, 3, &code))) info.speedRef = code;
        break;
      }
      case 0x0D:
        if (speedRef && rationals(t, 1, &info.speed)) info.present[G::P_SPEED] = 1, taken = true;
        break;
      case 0x0E: {
        const Char* l[] = {TRACKREF_T, TRACKREF_M};
        if ((trackRef = letterOf(t, l, 2, &code))) info.trackRef = code;
        break;
      }
      case 0x0F:
        if (trackRef && rationals(t, 1, &info.track)) info.present[G::P_TRACK] = 1, taken = true;
        break;
      case 0x10: {
        const Char* l[] = {IMGDIRECTIONREF_T, IMGDIRECTIONREF_M};
        if ((dirRef = letterOf(t, l, 2, &code))) info.imgDirectionRef = code;
        break;
      }
      case 0x11:
        if (dirRef && rationals(t, 1, &info.imgDirection)) info.present[G::P_IMG_DIRECTION] = 1, taken = true;
        break;
      case 0x12:
        // Datums of count 1 to 9 are read back and longer ones are dropped. Count 5 copies five
        // bytes and puts the terminator at index 5.
        if (t.type == T_ASCII && t.count >= 1 && t.count <= 9 && t.value.ptr != nullptr) {
          std::memcpy(info.mapDatum, t.value.ptr, t.count);
          info.mapDatum[t.count < sizeof(info.mapDatum) ? t.count : sizeof(info.mapDatum) - 1] = 0;
          info.present[G::P_MAP_DATUM] = 1;
          taken = true;
        }
        break;
      case 0x1D:
        // The stamp must be ASCII of count 11 and must parse through ChgDateStamp into year, month
        // and day.
        if (t.type == T_ASCII && t.count == 11 && t.value.ptr != nullptr &&
            ChgDateStamp(reinterpret_cast<const char*>(t.value.ptr), &info.year, &info.month, &info.day)) {
          info.present[G::P_DATE_STAMP] = 1;
          taken = true;
        }
        break;
      default:
        break;
    }
  }
  if (out != nullptr) *out = info;
  if (any != nullptr) *any = taken;
}

}  // namespace MSL
