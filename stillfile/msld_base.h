// Base of every segment reader and writer of the still-image library: the JPEG marker
// scans, the TIFF IFD model, byte-order access and the Exif date/text helpers.
//
// The scans are byte-by-byte state machines over a caller's window; they never read
// outside it. Offsets and sizes are 32-bit; arithmetic on values read from a file is
// done in 64 bits and checked against the bytes present before any access.
#pragma once

#include "stillfile/msl_types.h"

namespace MSL {

struct T_LTM {
  Int16 zone = 0;
  UInt16 year = 0;
  UInt8 month = 0;
  UInt8 day = 0;
  UInt8 hour = 0;
  UInt8 minute = 0;
  UInt8 second = 0;
};

class MSLD_Base {
 public:
  // Scan states of a marker in a SegStatTbl.
  enum : UInt8 {
    SS_NONE = 0,      // not listed: the common rule applies
    SS_SEEK = 1,      // look for the next FF
    SS_SKIP = 2,      // pass over the segment by its length field
    SS_FOUND = 3,     // FindMainData: main image data begins here
    SS_ANALYSE = 4,   // AnaSof: the frame header
    SS_TARGET = 5,    // GetAppMarker: the APP segment searched for
    SS_STOP = 6,      // GetAppMarker: main data reached
  };
  struct SegStatRow {
    UInt8 marker;
    UInt8 state;
  };
  struct SegStatTbl {
    UInt16 rows;
    SegStatRow row[14];
  };
  static const SegStatTbl sofSegStatTbl;
  static const SegStatTbl mainDataSegStatTbl;
  static const SegStatTbl appZeroSegStatTbl;
  static const SegStatTbl appOneSegStatTbl;
  static const SegStatTbl appTwoSegStatTbl;
  static const SegStatTbl appThreeSegStatTbl;

  // Thumbnail of a written head: a JPEG in the 1st IFD, or a DCF thumbnail file (no 1st
  // IFD, interoperability index "THM").
  enum ThmType : UInt32 { THM_JPEG = 0, THM_DCF_FILE = 1 };

  struct SizeInfo {
    UInt32 width = 0;
    UInt32 height = 0;
  };
  using JpgSampling = UInt32;

  struct Ifd {
    struct Tag {
      UInt16 tag = 0;
      UInt16 type = 0;
      UInt32 count = 0;  // 0: absent
      union Value {
        const UInt8* ptr;    // read tags; written ASCII/UNDEFINED values
        UInt8 bytes[768];    // other written values, little-endian
      } value{};
    };
    UInt16 count = 0;
    Tag* tags = nullptr;
    UInt32 next = 0;
  };

  MSLD_Base();
  virtual ~MSLD_Base();
  MSLD_Base(const MSLD_Base&) = delete;
  MSLD_Base& operator=(const MSLD_Base&) = delete;

  // Identifier hooks of GetAppMarker: `length` is the segment's length field,
  // `ident` the first byte after it. At most length - 2 bytes may be read.
  virtual bool CheckIdentifierOfAPP1(UInt16 length, const Char* ident);
  virtual bool CheckIdentifierOfAPP2(UInt16 length, const Char* ident);
  virtual bool CheckIdentifierOfAPP3(UInt16 length, const Char* ident);

  // JPEG scans.
  ErrCd FindMainData(const UInt8* data, UInt32 start, UInt32 end, UInt32* offset);
  ErrCd AnaSof(UInt8 kind, const UInt8* data, UInt32 start, UInt32 length, SizeInfo* size,
               JpgSampling* sampling);
  ErrCd ParseJpegImage(UInt8* data, UInt32 length, UInt8** mainData, UInt32* width, UInt32* height);
  // 0 found, 1 main data reached, 2 window ended, -1 bad argument or bad start.
  Int8 GetAppMarker(const UInt8* data, UInt32 length, const SegStatTbl* table, bool checkSoi,
                    bool checkIdent, UInt32* offset, UInt32* size);
  ErrCd SearchInsertAppPos(UInt8* data, UInt32 length, UInt32 lastApp, UInt32* position);
  bool FindEOI(UInt8* data, UInt32 length, UInt32 range, UInt32* back);
  static UInt8 GetSegStat(const SegStatTbl* table, UInt8 marker);
  static bool GetSegSyntax(UInt8 marker);

  // IFD model.
  ErrCd AnaTagStructure(const UInt8* data, UInt32 dataLength, UInt32 ifdOffset, UInt32 ifdSize,
                        UInt8 byteOrder, Ifd* ifd);
  // Value size of a tag; 64-bit because count comes from the file.
  static UInt64 GetTagValueSize64(UInt16 type, UInt32 count, UInt8* error);
  // The 32-bit form; sizes beyond 32 bits report 0xFFFFFFFF.
  static UInt32 GetTagValueSize(UInt16 type, UInt32 count, UInt8* error);
  static UInt32 GetTagSize(UInt16 type, UInt32 count);
  static void GetIfdsSize(const Ifd* ifds, UInt32 n, UInt16* sizes);
  ErrCd MakeTagsData(const Ifd* ifd, UInt8* buffer, UInt32 base, UInt32* position, UInt16* dataSize);

  // Byte order: 0 little-endian ("II"), any other value big-endian ("MM").
  static UInt16 GetUInt16(UInt8 byteOrder, const UInt8* p);
  static UInt32 GetUInt32(UInt8 byteOrder, const UInt8* p);
  static void SetUInt16(UInt8 byteOrder, UInt16 value, UInt8* p);
  static void SetUInt32(UInt8 byteOrder, UInt32 value, UInt8* p);

  // Exif date texts "YYYY:MM:DD HH:MM:SS" and "YYYY:MM:DD".
  static bool ChkDateTime(T_LTM& t);
  static bool ChgDateTime(const char* text, T_LTM* out);
  static void CnvDateToStr(T_LTM& t, char (&text)[20]);
  static bool ChkDateStamp(UInt16 year, UInt8 month, UInt8 day);
  static bool ChgDateStamp(const char* text, UInt16* year, UInt8* month, UInt8* day);

  // Text helpers.
  static void StrUInt32ToDec(UInt32 value, char* out);
  static void CnvIntToStr(char separator, UInt16 value, char (&text)[20], UInt32* position);
  static char StrToUpper(char c);
  static int StrChar2Int(char c);
  static UInt32 StrHexToUInt32(const char* text);

 private:
  enum class ScanEnd { kFound, kAnalyse, kTarget, kStop, kWindowEnd };
};

}  // namespace MSL
